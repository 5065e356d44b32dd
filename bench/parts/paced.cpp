/*
 * Writes one upgrade file for each record size, runs the paced series on it with the bench's front
 * ends, and prints the rows that come back.
 */
#include <QDir>

#include "parts/Parts.h"

UpgradeFile Bench::fileOf(int recordSize) const {
    return writeUpgradeFile(QDir(work).filePath(QStringLiteral("image-%1.h86").arg(recordSize)),
                            image, recordSize, 1);
}

void parts::paced(const Bench& bench, Summary& summary) {
    for (int size : bench.options.recordSizes) {
        const UpgradeFile file = bench.fileOf(size);
        const Setting setting{
            QString::number(size), pacedSimulator(bench.options.awake), {}, file.dataFrames(0) + 5};
        for (const Row& row :
             pacedSeries(bench.frontEnds, file, setting, {}, bench.options.runs, bench.work)) {
            printRow(row);
            // Rows named bare are printed for comparison only and stay out of the summary.
            if (!row.name.startsWith(QLatin1String("bare"))) {
                summary.paced.push_back(row);
            }
        }
    }
}

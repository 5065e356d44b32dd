/*
 * Upgrades a file of 16-byte records through the command-line tool once per adapter latency, 1, 4
 * and 16 ms, and prints the rows; nothing is left in the Summary.
 */
#include "parts/Parts.h"

namespace {
constexpr int kAdapterRecordSize = 16;
constexpr int kAdapterLatencies[] = {1, 4, 16};  // ms
}  // namespace

// The adapter's timer holds every reply; the bare client goes through it too.
void parts::adapter(const Bench& bench, Summary&) {
    const UpgradeFile file = bench.fileOf(kAdapterRecordSize);
    for (int latency : kAdapterLatencies) {
        // The tool gets no extra arguments, so dataFrames is given 0 where the block part gives
        // its block size.
        const Setting setting{
            QStringLiteral("adapter-%1ms").arg(latency),
            pacedSimulator(bench.options.awake,
                           {QStringLiteral("--adapter-latency"), QString::number(latency)}),
            {},
            file.dataFrames(0) + 5};
        for (const Row& row : pacedSeries({FrontEnd::CommandLine}, file, setting,
                                          QStringLiteral(", adapter %1 ms").arg(latency),
                                          bench.options.runs, bench.work)) {
            printRow(row);
        }
    }
}

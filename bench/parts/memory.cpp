#include <QDir>
#include <cstdio>

#include "parts/Parts.h"
#include "rtu/RtuProtocol.h"

// Peak memory of brevantor-update for the largest upgrade file there can be.
void parts::memory(const Bench& bench, Summary& summary) {
    constexpr int kSize = 4;
    // Everything from 0x010000 up to the version word in 4-byte records: a file of 1 MiB,
    // as large as a file that writes no byte twice can be with records of that size.
    const UpgradeFile file = writeUpgradeFile(
        QDir(bench.work).filePath(QStringLiteral("large-%1.h86").arg(kSize)),
        pseudoRandomBytes(int(rtu::kMainVersion - kImageStart), 0x9E3779B9u), kSize, 1);
    std::vector<double> rss, walls;
    int completes = 0;
    for (int i = 0; i < bench.options.runs; ++i) {
        const UpgradeRun run = runUpgrade(FrontEnd::CommandLine, file, {}, bench.work,
                                          QStringLiteral("large-%1").arg(i + 1));
        completes += run.tool.exitCode == 0 ? 1 : 0;
        rss.push_back(run.tool.maxRssMiB);
        walls.push_back(run.tool.wallSeconds);
    }
    summary.memoryMiB = median(rss);
    std::printf(
        "\nLarge upgrade (%lld data bytes in %d records, file %.1f MiB), "
        "brevantor-update unpaced: peak RSS %.1f MiB, %.2f s, %d of %d runs "
        "\"Complete\"\n",
        (long long)file.dataBytes, file.dataRecords, double(file.fileBytes) / 1048576,
        summary.memoryMiB, median(walls), completes, bench.options.runs);
}

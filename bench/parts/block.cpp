/*
 * Upgrades with --block-size at the protocol's largest write, prints the rows and leaves the first
 * one in the Summary.
 */
#include "parts/Parts.h"
#include "rtu/RtuProtocol.h"

namespace {
constexpr int kBlockSize = rtu::kMaxWriteData;
constexpr int kRecordSize = 16;
}  // namespace

void parts::block(const Bench& bench, Summary& summary) {
    const UpgradeFile file = bench.fileOf(kRecordSize);
    // The tool's --block-size and the argument of dataFrames must be the same value, so both come
    // from kBlockSize.
    const Setting setting{QStringLiteral("block-%1").arg(kBlockSize),
                          pacedSimulator(bench.options.awake),
                          {QStringLiteral("--block-size"), QString::number(kBlockSize)},
                          file.dataFrames(kBlockSize) + 5};
    const std::vector<Row> rows = pacedSeries({FrontEnd::CommandLine}, file, setting,
                                              QStringLiteral(", --block-size %1").arg(kBlockSize),
                                              bench.options.runs, bench.work);
    for (const Row& row : rows) {
        printRow(row);
    }
    // front() needs at least one row; the series is asked for one front end.
    summary.block = rows.front();
}

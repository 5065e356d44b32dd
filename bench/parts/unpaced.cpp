/*
 * Runs the command-line tool repeatedly on one file of 16-byte records, and after each run drives
 * a bare pseudo-terminal with frames of matching length. The summary gets the median of each rate,
 * and the printed share is one median over the other.
 */
#include <cstdio>

#include "parts/Parts.h"
#include "rig/BareClient.h"
#include "rtu/RtuProtocol.h"

// Exchanges per second against the simulator unpaced, beside a bare pseudo-terminal round
// trip of the same frame sizes.
void parts::unpaced(const Bench& bench, Summary& summary) {
    constexpr int kSize = 16;
    const UpgradeFile file = bench.fileOf(kSize);
    std::vector<double> rates, bare, cpuShares, walls;
    for (int i = 0; i < bench.options.runs; ++i) {
        const UpgradeRun run = runUpgrade(FrontEnd::CommandLine, file, {}, bench.work,
                                          QStringLiteral("unpaced-%1").arg(i + 1));
        // Read-word exchanges are taken out before the count is compared with one exchange a data
        // record plus five more. A run that fails this is reported, yet its figures still enter
        // the medians.
        if (run.tool.exitCode != 0 || run.log.exchanges - run.log.reads != file.dataRecords + 5) {
            std::fprintf(stderr, "  unpaced run %d did not complete cleanly\n", i + 1);
        }
        rates.push_back(run.log.exchanges / run.tool.wallSeconds);
        walls.push_back(run.tool.wallSeconds);
        cpuShares.push_back(run.tool.cpuSeconds / run.tool.wallSeconds);
        // A request is 7 bytes longer than its data, 23 bytes here.
        bare.push_back(bareRoundTripsPerSecond(7 + kSize, 2.0));
    }
    summary.unpacedRate = median(rates);
    summary.bareRate = median(bare);
    std::printf(
        "\nUnpaced, %d-byte records (%d-byte requests, %d-byte replies), "
        "brevantor-update over the simulator, whole run from start to exit:\n",
        kSize, 7 + kSize, rtu::kAckLength);
    std::printf("  %d exchanges in %.2f s: %.0f exchanges/s (tool CPU %.0f %% of wall)\n",
                file.dataRecords + 5, median(walls), summary.unpacedRate, 100 * median(cpuShares));
    std::printf(
        "  bare pseudo-terminal round trip, one thread answering: %.0f round "
        "trips/s\n",
        summary.bareRate);
    std::printf("  share of the bare rate: %.1f %%\n",
                summary.bareRate > 0 ? 100 * summary.unpacedRate / summary.bareRate : 0.0);
}

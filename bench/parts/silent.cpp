#include <QDir>
#include <cstdio>

#include "parts/Parts.h"

// brevantor-update read against a simulator that never answers: every exchange waits out its
// whole time-out, so the run is almost all waiting, and neither side may spin while it waits.
// Each side's CPU counts over its whole life, start-up included.
void parts::silent(const Bench& bench, Summary& summary) {
    std::vector<double> walls, toolShares, simShares;
    bool allFailedAsExpected = true;
    for (int i = 0; i < bench.options.runs; ++i) {
        const QString tag = QStringLiteral("silent-%1").arg(i + 1);
        Simulator sim({QStringLiteral("--mute")});
        const ChildRun run = runToEnd(
            commandLineTool(sim.device(), QDir(bench.work).filePath(tag + QStringLiteral(".log")))
                << QStringLiteral("read"),
            {}, QDir(bench.work).filePath(tag + QStringLiteral(".out")));
        const double simCpu = sim.stop();
        // The simulator lives a little longer than the run; its share is a bound from above.
        allFailedAsExpected = allFailedAsExpected && run.exitCode == 1;
        walls.push_back(run.wallSeconds);
        toolShares.push_back(run.wallSeconds > 0 ? run.cpuSeconds / run.wallSeconds : 1);
        simShares.push_back(run.wallSeconds > 0 ? simCpu / run.wallSeconds : 1);
    }
    summary.silent = SilentFigures{median(toolShares), median(simShares), allFailedAsExpected};
    std::printf(
        "\nSilent RTU: brevantor-update read against brevantor-rtu-sim --mute, %.2f s of "
        "time-outs: CPU %.2f %% of wall in the tool, %.2f %% in the simulator%s\n",
        median(walls), 100 * summary.silent->toolShare, 100 * summary.silent->simShare,
        allFailedAsExpected ? "" : " (NOT every run failed with exit status 1)");
}

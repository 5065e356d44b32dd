/*
 * Runs the single upgrade command, a batch of one and a batch of several units in turn, and prints
 * their medians. batchRun starts the simulators, writes their device paths into a job file and
 * spawns the tool on it; the simulators stay alive until the tool has ended. Each ChildRun goes
 * into a Series, and the medians of the three Series become the BatchFigures left in the Summary.
 */
#include <QDir>
#include <QFile>
#include <cstdio>
#include <memory>

#include "parts/Parts.h"

namespace {
constexpr int kRecordSize = 16;

struct Series {
    std::vector<double> wall, cpu;
    int completes = 0;

    // A run that could not be set up arrives as a default ChildRun; its times are added too, and
    // only completes tells whether the medians rest on full runs.
    void add(const ChildRun& run) {
        wall.push_back(run.wallSeconds);
        cpu.push_back(run.cpuSeconds);
        completes += run.exitCode == 0 ? 1 : 0;
    }
};

// One batch job of `units` rows, each a fresh paced simulator to be read and upgraded.
ChildRun batchRun(const Bench& bench, const UpgradeFile& file, int units, const QString& tag) {
    // The simulators are started one after another before the tool, so their start is not in its
    // wall time. An early return stops those already running.
    std::vector<std::unique_ptr<Simulator>> sims;
    QByteArray job = "port,upgrade\n";
    for (int i = 0; i < units; ++i) {
        sims.push_back(std::make_unique<Simulator>(pacedSimulator(bench.options.awake)));
        if (sims.back()->device().isEmpty()) {
            std::fprintf(stderr, "a simulator did not start\n");
            return {};
        }
        job += sims.back()->device().toLocal8Bit() + ',' + file.path.toLocal8Bit() + '\n';
    }
    const QDir work(bench.work);
    const QString jobPath = work.filePath(tag + QStringLiteral(".csv"));
    QFile jobFile(jobPath);
    if (!jobFile.open(QIODevice::WriteOnly) || jobFile.write(job) != job.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(jobPath));
        return {};
    }
    // The tool is a separate process and would miss whatever QFile still held in its buffer.
    jobFile.close();
    // Records left by an earlier run in a kept folder would have the batch pass over a unit
    // whose pseudo-terminal got the same name.
    const QString records = work.filePath(tag + QStringLiteral(".records.jsonl"));
    QFile::remove(records);
    // The records file belongs to one tag, while the history store in the work folder is shared by
    // the batch runs.
    return runToEnd({commandLineProgram(), QStringLiteral("--history"),
                     work.filePath(QStringLiteral("ServiceHistory.sqlite")),
                     QStringLiteral("batch"), QStringLiteral("--records"), records, jobPath},
                    {}, work.filePath(tag + QStringLiteral(".out")));
}

void printSeries(const QString& name, const Series& series, int runs) {
    std::printf("%-34s %8.2f %8.3f %9d/%d\n", qPrintable(name), median(series.wall),
                median(series.cpu), series.completes, runs);
}
}  // namespace

// What one batch of several units costs against one unit alone: the single upgrade command,
// a batch of one unit and a batch of --units units, each on fresh paced simulators.
void parts::batch(const Bench& bench, Summary& summary) {
    const KeepCpusAwake awake(bench.options.awake);
    const int units = bench.options.units;
    const int runs = bench.options.runs;
    const UpgradeFile file = bench.fileOf(kRecordSize);
    std::printf(
        "\nBatch, paced at %d baud, flash latency 0 ms: %d KiB image in %d-byte records, "
        "fresh simulators for every run; load average before %s\n",
        kBaud, bench.options.kib, kRecordSize, qPrintable(loadAverage()));
    // Progress goes to stderr; without the flush this heading could appear after it when stdout is
    // a file or a pipe.
    std::fflush(stdout);
    Series single, one, many;
    for (int i = 0; i < runs; ++i) {
        const QString n = QString::number(i + 1);
        single.add(runUpgrade(FrontEnd::CommandLine, file, pacedSimulator(bench.options.awake),
                              bench.work, QStringLiteral("batch-single-") + n)
                       .tool);
        one.add(batchRun(bench, file, 1, QStringLiteral("batch-1-") + n));
        many.add(batchRun(bench, file, units, QStringLiteral("batch-%1-").arg(units) + n));
        std::fprintf(stderr, "  run %d: single %.2f s, batch of 1 %.2f s, batch of %d %.2f s\n",
                     i + 1, single.wall.back(), one.wall.back(), units, many.wall.back());
    }
    std::printf("%-34s %8s %8s %11s\n", "", "wall s", "CPU s", "complete");
    printSeries(QStringLiteral("brevantor-update upgrade, 1 unit"), single, runs);
    printSeries(QStringLiteral("batch, 1 unit (read + upgrade)"), one, runs);
    printSeries(QStringLiteral("batch, %1 units at once").arg(units), many, runs);

    BatchFigures figures;
    figures.units = units;
    // Complete means that each of the three series finished all its runs, not just the batch of
    // several.
    figures.allComplete =
        single.completes == runs && one.completes == runs && many.completes == runs;
    // Medians of 42 s for the batch of several and 40 s for the batch of one give 1.05; without a
    // time for the batch of one the ratio is 0.
    figures.wallRatio = median(one.wall) > 0 ? median(many.wall) / median(one.wall) : 0;
    // The batch is one process, so its CPU time is shared out over the units: 2.0 s for 4 units is
    // 0.5 s each, to be set against the single command.
    figures.cpuPerUnit = median(many.cpu) / units;
    figures.singleCpu = median(single.cpu);
    std::printf("  wall, %d units / 1 unit: %.3f\n", units, figures.wallRatio);
    std::printf(
        "  CPU per unit in the batch of %d: %.3f s; batch of 1: %.3f s; single upgrade "
        "command: %.3f s (%.2f x)\n",
        units, figures.cpuPerUnit, median(one.cpu), figures.singleCpu,
        figures.singleCpu > 0 ? figures.cpuPerUnit / figures.singleCpu : 0.0);
    std::printf("  load average after: %s%s\n", qPrintable(loadAverage()),
                figures.allComplete ? "" : "; some runs did not complete, see the outputs");
    summary.batch = figures;
}

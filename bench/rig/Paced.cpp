/*
 * Runs firmware upgrades against a simulator and gathers their figures into table rows. Each
 * upgrade starts its own Simulator, runs the chosen front end on its device, stops the simulator
 * and then reads the log the tool left. pacedSeries drives the whole: measurePaced adds one run to
 * a front end's Samples, the first log that yields exchanges becomes the script for the bare
 * client, and measureFloor replays it once per run. The Samples vectors must grow in step, since
 * the ratios pair the latest entries of each. KeepCpusAwake stands apart and works for as long as
 * the object lives.
 */
#include "rig/Paced.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "rig/BareClient.h"

const char* frontEndName(FrontEnd frontEnd) {
    return frontEnd == FrontEnd::CommandLine ? "brevantor-update" : "window (offscreen)";
}

QString commandLineProgram() {
    return program(BREVANTOR_UPDATE_CLI);
}

QStringList commandLineTool(const QString& device, const QString& logPath) {
    // The service history beside the log, as the window driver keeps it: the benchmark's own.
    return {commandLineProgram(),
            QStringLiteral("--port"),
            device,
            QStringLiteral("--log"),
            logPath,
            QStringLiteral("--history"),
            QFileInfo(logPath).dir().filePath(QStringLiteral("ServiceHistory.sqlite"))};
}

UpgradeRun runUpgrade(FrontEnd frontEnd, const UpgradeFile& file, const QStringList& simOptions,
                      const QString& workFolder, const QString& tag,
                      const QStringList& toolOptions) {
    UpgradeRun run;
    Simulator sim(simOptions);
    // An empty device path is how a failed start shows. The run goes back with its exit code still
    // -1, which measurePaced counts as incomplete.
    if (sim.device().isEmpty()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return run;
    }
    const QString logPath = QDir(workFolder).filePath(tag + QStringLiteral(".log"));
    const QString outputPath = QDir(workFolder).filePath(tag + QStringLiteral(".out"));
    QStringList args;
    QStringList environment;
    if (frontEnd == FrontEnd::CommandLine) {
        args << commandLineTool(sim.device(), logPath) << toolOptions << QStringLiteral("upgrade")
             << file.path;
    } else {
        args << program(BENCH_WINDOW_DRIVER) << QStringLiteral("--port") << sim.device()
             << QStringLiteral("--log") << logPath << file.path;
        // runToEnd replaces an inherited value of this variable, so the window needs no display
        // whatever the caller's environment says.
        environment << QStringLiteral("QT_QPA_PLATFORM=offscreen");
    }
    run.tool = runToEnd(args, environment, outputPath);
    // The simulator has to outlive the tool, so it is stopped only after runToEnd has returned.
    // Its CPU time is known only once it has been reaped, which stop() does.
    run.simCpuSeconds = sim.stop();
    run.log = readLog(logPath);
    return run;
}

QStringList pacedSimulator(bool awake, const QStringList& extra) {
    QStringList options{QStringLiteral("--pace"), QString::number(kBaud),
                        QStringLiteral("--flash-latency"), QStringLiteral("0")};
    if (!awake) {
        options << QStringLiteral("--pace-spin") << QStringLiteral("0");
    }
    return options + extra;
}

QString measurePaced(FrontEnd frontEnd, const UpgradeFile& file, const Setting& setting, int index,
                     const QString& workFolder, Samples& samples) {
    // The index counts from 0 and the names from 1: the first command line run gives "cli-", the
    // label and "-1". Front end, label and index together keep the logs of one work folder apart.
    const QString tag = QStringLiteral("%1-%2-%3")
                            .arg(frontEnd == FrontEnd::CommandLine ? "cli" : "window")
                            .arg(setting.label)
                            .arg(index + 1);
    const UpgradeRun run =
        runUpgrade(frontEnd, file, setting.simOptions, workFolder, tag, setting.toolOptions);
    // The reads that identify the RTU for the service history are on the wire like the rest.
    const bool complete = run.tool.exitCode == 0 && run.log.wellFormed &&
                          run.log.exchanges - run.log.reads == setting.expectedExchanges;
    samples.allComplete = samples.allComplete && complete;
    std::fprintf(stderr, "  run %d, %s: exit %d, %d exchanges, wall %.2f s, wire %.2f s%s\n",
                 index + 1, frontEndName(frontEnd), run.tool.exitCode, run.log.exchanges,
                 run.tool.wallSeconds, run.log.wireSeconds(),
                 complete ? "" : "  (NOT a clean single attempt)");
    // An incomplete run is added too. Each vector here gains one entry per call, and pacedSeries
    // relies on wall.back() being the run just made.
    samples.wire.push_back(run.log.wireSeconds());
    samples.wall.push_back(run.tool.wallSeconds);
    samples.cpu.push_back(run.tool.cpuSeconds);
    samples.rss.push_back(run.tool.maxRssMiB);
    samples.simCpu.push_back(run.simCpuSeconds);
    samples.exchanges.push_back(run.log.exchanges);
    return QDir(workFolder).filePath(tag + QStringLiteral(".log"));
}

void measureFloor(const std::vector<Exchange>& exchanges, double wireSeconds,
                  const QStringList& simOptions, int index, Samples& samples) {
    Simulator sim(simOptions);
    // The replay is called in this process, with no child whose usage could be collected, so its
    // CPU time is the difference between two readings around the call.
    const double cpuBefore = threadCpuSeconds();
    const double wall = replay(exchanges, sim.device());
    const double cpu = threadCpuSeconds() - cpuBefore;
    std::fprintf(stderr, "  run %d, bare client: wall %.2f s, CPU %.2f s\n", index + 1, wall, cpu);
    // A wall time of 0 counts as a failed replay and marks the whole series incomplete.
    samples.allComplete = samples.allComplete && wall > 0;
    samples.wire.push_back(wireSeconds);
    samples.wall.push_back(wall);
    samples.cpu.push_back(cpu);
    // The bare client has no process of its own, so there is no separate peak memory to report.
    samples.rss.push_back(0);
    samples.simCpu.push_back(sim.stop());
    samples.exchanges.push_back(double(exchanges.size()));
    // The bare client is its own yardstick, hence 1; a failed replay gets 0, the value for no
    // ratio.
    samples.bareRatio.push_back(wall > 0 ? 1.0 : 0.0);
}

std::vector<Row> pacedSeries(const std::vector<FrontEnd>& frontEnds, const UpgradeFile& file,
                             const Setting& setting, const QString& rowSuffix, int runs,
                             const QString& work) {
    std::vector<Samples> tools(frontEnds.size());
    Samples floor;
    std::vector<Exchange> exchanges;
    double wireSeconds = 0;
    std::fprintf(stderr, "%d-byte records%s:\n", file.recordSize, qPrintable(rowSuffix));
    for (int i = 0; i < runs; ++i) {
        for (std::size_t f = 0; f < frontEnds.size(); ++f) {
            const QString log = measurePaced(frontEnds[f], file, setting, i, work, tools[f]);
            // Filled once and then kept, so later runs replay the same frames. If a log yields no
            // exchanges, the next front end's log is tried.
            if (exchanges.empty()) {
                exchanges = exchangesOf(log);
                wireSeconds = readLog(log).wireSeconds();
            }
        }
        if (!exchanges.empty()) {
            measureFloor(exchanges, wireSeconds, setting.simOptions, i, floor);
        }
        // Once there are exchanges, measureFloor adds an entry in every run, so back() belongs to
        // this one. A tool at 10.10 s beside a bare client at 10.00 s gets 1.01.
        const double bare = floor.wall.empty() ? 0 : floor.wall.back();
        for (Samples& tool : tools) {
            tool.bareRatio.push_back(bare > 0 ? tool.wall.back() / bare : 0);
        }
        std::fprintf(stderr, "  load average %s\n", qPrintable(loadAverage()));
    }
    std::vector<Row> rows;
    for (std::size_t f = 0; f < frontEnds.size(); ++f) {
        rows.push_back(tools[f].row(QStringLiteral("%1, %2-byte%3")
                                        .arg(QLatin1String(frontEndName(frontEnds[f])))
                                        .arg(file.recordSize)
                                        .arg(rowSuffix),
                                    file));
    }
    if (!exchanges.empty()) {
        rows.push_back(floor.row(
            QStringLiteral("bare client, %1-byte%2").arg(file.recordSize).arg(rowSuffix), file));
    }
    return rows;
}

KeepCpusAwake::KeepCpusAwake(bool enabled) {
    // hardware_concurrency() may return 0 when the count is unknown, and one spinner is started
    // then. When disabled there are no threads, and the destructor has nothing to join.
    const unsigned count = enabled ? std::max(1u, std::thread::hardware_concurrency()) : 0;
    for (unsigned i = 0; i < count; ++i) {
        m_threads.emplace_back([this] {
            // SCHED_IDLE accepts only priority 0. If the policy is refused, the lowest nice value
            // is the nearest substitute.
            sched_param none{};
            if (::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &none) != 0) {
                ::setpriority(PRIO_PROCESS, 0, 19);  // 0: this thread, on Linux
            }
            // Relaxed order is enough because the flag guards no other data; being atomic, it is
            // read afresh on each turn.
            while (!m_stop.load(std::memory_order_relaxed)) {
            }
        });
    }
}

KeepCpusAwake::~KeepCpusAwake() {
    // Must come before the joins, as the spinners have no other way to end.
    m_stop = true;
    for (std::thread& t : m_threads) {
        t.join();
    }
}

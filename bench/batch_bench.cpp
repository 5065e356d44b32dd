// batch_bench: what working on several units at once costs against one unit alone.
//
// A commissioning bench upgrades unit after unit; one batch works on all of them at once, one
// worker per port. This program starts N simulated RTUs (brevantor-rtu-sim paced at 19200 baud,
// no flash latency, sleeping until each byte is due) and times, as child processes:
//   - one `brevantor-update upgrade` of one unit (the single command),
//   - one batch of one unit (read, then upgrade),
//   - one batch of N units (the same, N at once),
// each with fresh simulators. It prints the median wall and CPU seconds of each, the wall time of
// the N-unit batch over the one-unit batch (goal <= 1.10) and the CPU per unit against the
// single command, with the load average before and after: other processes on the machine show
// in every figure.
//
// Run by hand from the build folder: bench/batch_bench [--units N] [--kib N] [--runs N]
// [--bin DIR] [--keep DIR].

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/H86.h"

// Each measurement takes the same path: Simulators are started and report their device paths,
// runToEnd runs the tool against them, and the ChildRun it returns goes into a Samples for the
// medians. The simulators are locals of the measuring function, so they are ready before the clock
// starts and are stopped after it has been read. A setup that fails yields a default ChildRun,
// whose exit code of -1 counts as a failed run and does not end the program. The exit status of
// the bench follows from these failures, not from the wall ratio.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBaud = 19200;
constexpr double kWallRatioGoal = 1.10;
// Limits the wait for one simulator's device line, so that a simulator which stays silent cannot
// hang the bench.
constexpr std::chrono::seconds kStartLimit{60};

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Takes a copy because sorting reorders the values. None give 0, an odd count the middle one, an
// even count the mean of the two middle ones: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// argv for posix_spawn, kept alive as long as the call needs it.
class Argv {
public:
    explicit Argv(const QStringList& args) {
        for (const QString& arg : args) {
            m_strings.push_back(arg.toLocal8Bit().toStdString());
        }
        // Pointers are taken only after the last string is in place: a growing vector moves its
        // strings, and a short string may hold its characters inside the object, so an earlier
        // pointer would dangle. A copy of an Argv would likewise point into the original's
        // strings.
        for (std::string& s : m_strings) {
            m_pointers.push_back(s.data());
        }
        // posix_spawn finds the end of the arguments by this null pointer.
        m_pointers.push_back(nullptr);
    }
    char* const* data() { return m_pointers.data(); }

private:
    std::vector<std::string> m_strings;
    std::vector<char*> m_pointers;
};

// User plus system time: 1 s and 250000 us come to 1.25 s.
double cpuOf(const rusage& usage) {
    const auto toSeconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// An exit code of -1 stands for a program that never started or was ended by a signal.
struct ChildRun {
    int exitCode = -1;
    double wall = 0;
    double cpu = 0;
};

// Runs a program to its end with its output in outputPath; wall time from spawn to reaping.
ChildRun runToEnd(const QStringList& args, const QString& outputPath) {
    Argv argv(args);
    const QByteArray output = outputPath.toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so stdout is already the output file when
    // stderr becomes a copy of it. Both share one file offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    ChildRun run;
    pid_t pid = -1;
    const auto start = Clock::now();
    // posix_spawn takes a path and does not search PATH. It returns the error number itself, which
    // is why strerror gets spawned and not errno.
    const int spawned = posix_spawn(&pid, argv.data()[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv.data()[0], std::strerror(spawned));
        return run;
    }
    int status = 0;
    rusage usage{};
    // wait4 hands back the usage of this one child; a sum over all reaped children would take in
    // the simulators too. A wait interrupted by a signal is repeated.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wall = seconds(Clock::now() - start);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.cpu = cpuOf(usage);
    return run;
}

// brevantor-rtu-sim as a child: started, asked for its device path, stopped with SIGTERM.
class Simulator {
public:
    Simulator(const QString& program, const QStringList& options) {
        int pipeFds[2];
        // Close-on-exec keeps these pipe ends out of children spawned later. The copy made on the
        // child's stdout does not carry the flag, so the simulator can still write to it.
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            return;
        }
        Argv argv(QStringList{program} + options);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        const int spawned =
            posix_spawn(&m_pid, argv.data()[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        // With the parent's write end closed, a simulator that dies early shows as end of file in
        // readLine and does not use up the whole deadline.
        m_output = pipeFds[0];
        if (spawned != 0) {
            // The pid is unspecified after a failed spawn; -1 keeps the destructor from signalling
            // or waiting for it.
            m_pid = -1;
            return;
        }
        // An empty device path is the only sign of a failed start, so callers must check device()
        // before using the simulator.
        m_device = readLine();
    }
    // The simulator is reaped before the destructor returns, so it no longer runs when the next
    // measurement starts. The read end is closed last, so that a late write by the simulator does
    // not meet a broken pipe.
    ~Simulator() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        if (m_output >= 0) {
            ::close(m_output);
        }
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    const QString& device() const { return m_device; }

private:
    // Reads byte by byte so that nothing past the newline is taken. Each poll waits at most 100
    // ms, so the deadline is checked even while nothing arrives. At end of file or at the deadline
    // the result is whatever came before, possibly nothing.
    QString readLine() {
        QByteArray line;
        const auto deadline = Clock::now() + kStartLimit;
        while (!line.endsWith('\n') && Clock::now() < deadline) {
            pollfd fd{m_output, POLLIN, 0};
            if (::poll(&fd, 1, 100) <= 0) {
                continue;
            }
            char c = 0;
            if (::read(m_output, &c, 1) != 1) {
                break;
            }
            line.append(c);
        }
        return QString::fromLocal8Bit(line).trimmed();
    }

    pid_t m_pid = -1;
    int m_output = -1;
    QString m_device;
};

QString loadAverage() {
    double load[3] = {0, 0, 0};
    // getloadavg returns how many averages it filled in; fewer than three count as unknown.
    if (getloadavg(load, 3) != 3) {
        return QStringLiteral("unknown");
    }
    return QStringLiteral("%1 %2 %3")
        .arg(load[0], 0, 'f', 2)
        .arg(load[1], 0, 'f', 2)
        .arg(load[2], 0, 'f', 2);
}

// The parser has its own default texts for the three numbers and parseOptions copies them over
// these, so a default has to be changed in both places.
struct Options {
    int units = 4;
    int kib = 8;
    int runs = 3;
    QString bin;
    QString keep;
};

Options parseOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions(
        {{QStringLiteral("units"), QStringLiteral("Units in the batch."), QStringLiteral("N"),
          QStringLiteral("4")},
         {QStringLiteral("kib"), QStringLiteral("Image size in KiB."), QStringLiteral("N"),
          QStringLiteral("8")},
         {QStringLiteral("runs"), QStringLiteral("Runs of each; medians."), QStringLiteral("N"),
          QStringLiteral("3")},
         {QStringLiteral("bin"), QStringLiteral("Folder of the programs."), QStringLiteral("DIR")},
         {QStringLiteral("keep"), QStringLiteral("Keep files and outputs here."),
          QStringLiteral("DIR")}});
    // process() ends the program itself on --help or an unknown option.
    parser.process(arguments);
    Options options;
    // toInt gives 0 for text that is no number, so --units 0 and --units abc both become 1. The
    // division by units and the use of back() in main need at least 1.
    options.units = std::max(1, parser.value(QStringLiteral("units")).toInt());
    options.kib = std::max(1, parser.value(QStringLiteral("kib")).toInt());
    options.runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    options.bin = parser.value(QStringLiteral("bin"));
    options.keep = parser.value(QStringLiteral("keep"));
    return options;
}

struct Programs {
    QString cli = QStringLiteral(BREVANTOR_UPDATE_CLI);
    QString sim = QStringLiteral(BREVANTOR_RTU_SIM);
};

QStringList pacedSimulator() {
    return {QStringLiteral("--pace"),          QString::number(kBaud),
            QStringLiteral("--flash-latency"), QStringLiteral("0"),
            QStringLiteral("--pace-spin"),     QStringLiteral("0")};
}

// kib KiB of data in 16-byte records from 0x020000.
QString writeUpgradeFile(const QString& folder, int kib) {
    QByteArray image;
    for (int i = 0; i < kib * 1024; ++i) {
        // The i / 256 term shifts the pattern by one from page to page: byte 0 is 0, byte 256 is
        // (1792 + 1) & 0xFF = 1. Without it all 256-byte pages would be equal.
        image.append(char((i * 7 + i / 256) & 0xFF));
    }
    return h86::write(folder, QStringLiteral("fw.h86"),
                      h86::header("0142") + h86::segment(0x2000) + h86::dataRecords(image, 0, 16) +
                          h86::endOfFile());
}

struct Samples {
    std::vector<double> wall;
    std::vector<double> cpu;
    int failures = 0;
    // Failed runs add their times as well, so the medians have to be read beside the count of
    // complete runs.
    void add(const ChildRun& run) {
        wall.push_back(run.wall);
        cpu.push_back(run.cpu);
        failures += run.exitCode == 0 ? 0 : 1;
    }
};

// One batch of `units` fresh simulators, each to be upgraded.
ChildRun batchRun(const Programs& programs, const QString& folder, const QString& file, int units,
                  const QString& tag) {
    // A Simulator can be neither copied nor moved, hence the pointers. The vector must live until
    // runToEnd has returned, since its end stops the simulators.
    std::vector<std::unique_ptr<Simulator>> sims;
    QByteArray job = "port,upgrade\n";
    for (int i = 0; i < units; ++i) {
        sims.push_back(std::make_unique<Simulator>(programs.sim, pacedSimulator()));
        if (sims.back()->device().isEmpty()) {
            std::fprintf(stderr, "a simulator did not start\n");
            return {};
        }
        job += sims.back()->device().toLocal8Bit() + ',' + file.toLocal8Bit() + '\n';
    }
    const QString jobPath = QDir(folder).filePath(tag + QStringLiteral(".csv"));
    QFile jobFile(jobPath);
    if (!jobFile.open(QIODevice::WriteOnly) || jobFile.write(job) != job.size()) {
        return {};
    }
    // Closing writes out what QFile still buffers, before the tool opens the job.
    jobFile.close();
    return runToEnd({programs.cli, QStringLiteral("batch"), jobPath},
                    QDir(folder).filePath(tag + QStringLiteral(".out")));
}

ChildRun singleUpgrade(const Programs& programs, const QString& folder, const QString& file,
                       const QString& tag) {
    Simulator sim(programs.sim, pacedSimulator());
    if (sim.device().isEmpty()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return {};
    }
    return runToEnd(
        {programs.cli, QStringLiteral("--port"), sim.device(), QStringLiteral("--log"),
         QDir(folder).filePath(tag + QStringLiteral(".log")), QStringLiteral("upgrade"), file},
        QDir(folder).filePath(tag + QStringLiteral(".out")));
}

void report(const char* name, const Samples& samples, int runs) {
    // The widths match the heading that main prints: %9d/%d fills its 11 columns when runs has one
    // digit.
    std::printf("%-34s %8.2f %8.3f %9d/%d\n", name, median(samples.wall), median(samples.cpu),
                runs - samples.failures, runs);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(QCoreApplication::arguments());
    Programs programs;
    if (!options.bin.isEmpty()) {
        programs.cli = QDir(options.bin).filePath(QStringLiteral("brevantor-update"));
        programs.sim = QDir(options.bin).filePath(QStringLiteral("brevantor-rtu-sim"));
    }
    QTemporaryDir temporary;
    // The temporary folder is deleted when main returns, so outputs outlast the program only with
    // --keep.
    const QString folder = options.keep.isEmpty() ? temporary.path() : options.keep;
    QDir().mkpath(folder);
    const QString file = writeUpgradeFile(folder, options.kib);

    const QString loadBefore = loadAverage();
    std::fprintf(stderr, "batch_bench: %d KiB image, %d unit(s), %d run(s); load average %s\n",
                 options.kib, options.units, options.runs, loadBefore.toUtf8().constData());
    Samples single, one, many;
    for (int run = 0; run < options.runs; ++run) {
        const QString n = QString::number(run + 1);
        // The three kinds take turns within each run, so a slow change in the machine's load
        // touches all of them and not just one.
        single.add(singleUpgrade(programs, folder, file, QStringLiteral("single-") + n));
        one.add(batchRun(programs, folder, file, 1, QStringLiteral("batch1-") + n));
        many.add(batchRun(programs, folder, file, options.units, QStringLiteral("batchN-") + n));
        std::fprintf(stderr, "  run %d: single %.2f s, batch of 1 %.2f s, batch of %d %.2f s\n",
                     run + 1, single.wall.back(), one.wall.back(), options.units, many.wall.back());
    }
    const QString loadAfter = loadAverage();

    std::printf("\n%d KiB image in 16-byte records, simulators paced at %d baud, medians of %d\n",
                options.kib, kBaud, options.runs);
    std::printf("%-34s %8s %8s %11s\n", "", "wall s", "CPU s", "complete");
    report("brevantor-update upgrade, 1 unit", single, options.runs);
    report("batch, 1 unit (read + upgrade)", one, options.runs);
    const QString manyName = QStringLiteral("batch, %1 units at once").arg(options.units);
    report(manyName.toUtf8().constData(), many, options.runs);

    // A ratio of 0 means that there was no time to divide by, and it is printed as NOT met.
    // Medians of 10.0 s for one unit and 10.5 s for the batch give 1.050, which meets the goal.
    const double ratio = median(one.wall) > 0 ? median(many.wall) / median(one.wall) : 0;
    const double cpuPerUnit = median(many.cpu) / options.units;
    std::printf("\nwall, %d units / 1 unit: %.3f (goal <= %.2f: %s)\n", options.units, ratio,
                kWallRatioGoal, ratio > 0 && ratio <= kWallRatioGoal ? "met" : "NOT met");
    std::printf(
        "CPU per unit in the batch of %d: %.3f s; batch of 1: %.3f s; single upgrade "
        "command: %.3f s (%.2f x)\n",
        options.units, cpuPerUnit, median(one.cpu), median(single.cpu),
        median(single.cpu) > 0 ? cpuPerUnit / median(single.cpu) : 0.0);
    std::printf("load average (1, 5, 15 min): before %s, after %s\n",
                loadBefore.toUtf8().constData(), loadAfter.toUtf8().constData());
    const bool allComplete = single.failures + one.failures + many.failures == 0;
    if (!allComplete) {
        std::printf("some runs did not complete; see the outputs%s\n",
                    options.keep.isEmpty() ? " (--keep DIR keeps them)" : "");
    }
    return allComplete ? 0 : 1;
}

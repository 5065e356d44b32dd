// upgrade_bench: how close a firmware upgrade comes to the time its bytes need on the line.
//
// The protocol is stop-and-wait, so the best an upgrade can do is the wire time: for every
// exchange, (request bytes + reply bytes) x 10 bits / 19200 baud. This program runs real
// upgrades against brevantor-rtu-sim on a pseudo-terminal paced at 19200 baud, through the
// command line (brevantor-update) and through the window (window_upgrade_driver, headless),
// each as a child process so that its CPU time and memory are its own, and prints how far
// each lands from the wire time. It also measures exchanges per second against the simulator
// unpaced beside a bare pseudo-terminal round trip of the same frame sizes, and the peak
// memory of brevantor-update for a 1 MiB upgrade file, the upgrade through a modelled USB
// adapter's latency timer, and the payload rate with --block-size 252.
//
// Run by hand from the build folder:  bench/upgrade_bench [--runs N] [--kib N] [--parts LIST]
// [--front-ends LIST] [--record-sizes LIST] [--keep DIR] [--bin DIR] [--keep-cpus-awake].
// Every figure is the median of N runs (3 by default). --bin takes the three programs from
// another folder, to compare builds; --keep leaves the files, logs and outputs there. The
// machine is measured as it comes: nothing keeps its CPUs from halting unless
// --keep-cpus-awake is given (see KeepCpusAwake), which is no headline figure.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <QByteArray>
#include <QCommandLineParser>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/RtuProtocol.h"
#include "testsupport/H86.h"

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

constexpr int kBaud = 19200;
constexpr int kBitsPerByte = 10;
// The upgrade writes its version bytes at rtu::kMainVersion, so the image stays clear of the
// top of the region: 128 KiB from 0x010000 lies in the two sectors the upgrade erases.
constexpr std::uint16_t kFirstSegment = 0x1000;
constexpr std::uint32_t kImageStart = 0x010000;  // where segment kFirstSegment begins
constexpr int kSegmentBytes = 0x10000;
using rtu::kAckLength;
constexpr std::chrono::seconds kStartLimit{10};

// Targets, as ratios: wall time over the bare client's in the same run, and CPU over wall.
constexpr double kBareTarget = 1.01;
constexpr double kCpuShareTarget = 0.02;
constexpr double kBlockPayloadTarget = 1800;  // B/s with --block-size 252, 16-byte records
constexpr int kBlockSize = rtu::kMaxWriteData;
constexpr int kAdapterRecordSize = 16;
constexpr int kAdapterLatencies[] = {1, 4, 16};  // ms
constexpr double kUnpacedShareTarget = 0.50;
constexpr double kRssTargetMiB = 40;

// Where the programs under test are: beside this build, or in --bin DIR (to compare builds).
QString g_programFolder;

QString program(const char* builtAt) {
    if (g_programFolder.isEmpty()) {
        return QString::fromLocal8Bit(builtAt);
    }
    return QDir(g_programFolder).filePath(QFileInfo(QString::fromLocal8Bit(builtAt)).fileName());
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("?");
    }
    return QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 2);
}

// --- upgrade files ------------------------------------------------------------------------

// Deterministic bytes that look like code: no long runs of erased flash.
QByteArray pseudoRandomBytes(int size, std::uint32_t seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    std::uint32_t x = seed;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

struct UpgradeFile {
    QString path;
    int recordLines = 0;  // lines after the header
    int dataRecords = 0;
    int recordSize = 0;
    std::vector<int> segmentRecords;  // data records under each segment record
    // Write frames of data with --block-size blockSize (0: one a record); records follow one
    // another within a segment.
    int dataFrames(int blockSize) const {
        const int perFrame = blockSize > 0 ? std::max(1, blockSize / recordSize) : 1;
        int frames = 0;
        for (int records : segmentRecords) {
            frames += (records + perFrame - 1) / perFrame;
        }
        return frames;
    }
    qint64 dataBytes = 0;
    qint64 fileBytes = 0;
};

// `passes` copies of `block` written from 0x010000 on, recordSize data bytes per line.
UpgradeFile writeUpgradeFile(const QString& path, const QByteArray& block, int recordSize,
                             int passes) {
    QByteArray text = h86::header("0140");
    UpgradeFile file;
    file.path = path;
    file.recordSize = recordSize;
    for (int pass = 0; pass < passes; ++pass) {
        for (int at = 0; at < block.size(); at += kSegmentBytes) {
            const QByteArray chunk = block.mid(at, kSegmentBytes);
            text += h86::segment(std::uint16_t(kFirstSegment + (at / kSegmentBytes) * 0x1000));
            text += h86::dataRecords(chunk, 0, recordSize);
            file.recordLines += 1 + int((chunk.size() + recordSize - 1) / recordSize);
            file.dataRecords += int((chunk.size() + recordSize - 1) / recordSize);
            file.segmentRecords.push_back(int((chunk.size() + recordSize - 1) / recordSize));
        }
        file.dataBytes += block.size();
    }
    text += h86::endOfFile();
    file.recordLines += 1;
    file.fileBytes = text.size();
    h86::write(QFileInfo(path).absolutePath(), QFileInfo(path).fileName(), text);
    return file;
}

// --- the diagnostic log -------------------------------------------------------------------

struct LogFigures {
    int exchanges = 0;
    qint64 txBytes = 0;
    qint64 rxBytes = 0;
    bool wellFormed = false;
    double wireSeconds() const { return double(txBytes + rxBytes) * kBitsPerByte / kBaud; }
};

// Counts the exchanges and their bytes from the log's tx and rx lines.
LogFigures readLog(const QString& path) {
    LogFigures figures;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return figures;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    bool ok = !lines.isEmpty() && lines.first() == "\"Brevantor Debug File\"\r";
    int i = 1;
    for (; ok && i + 2 < lines.size(); i += 3) {
        const QByteArray& tx = lines[i];
        const QByteArray& rx = lines[i + 1];
        ok = tx.startsWith("\"tx: ") && rx.startsWith("\"rx: ") && tx.endsWith(" \"\r") &&
             (rx == "\"rx: \"\r" || rx.endsWith(" \"\r")) && lines[i + 2] == "\r";
        if (ok) {
            ++figures.exchanges;
            figures.txBytes += tx.count(' ') - 1;
            figures.rxBytes += rx.count(' ') - 1;
        }
    }
    // What is left is the empty string after the last CR LF.
    figures.wellFormed = ok && i == lines.size() - 1 && lines.last().isEmpty();
    return figures;
}

// --- child processes ----------------------------------------------------------------------

class Argv {
public:
    explicit Argv(const QStringList& args) {
        for (const QString& a : args) {
            m_store.push_back(a.toLocal8Bit());
        }
        for (QByteArray& a : m_store) {
            m_pointers.push_back(a.data());
        }
        m_pointers.push_back(nullptr);
    }
    char* const* data() { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_store;
    std::vector<char*> m_pointers;
};

Argv environmentWith(const QStringList& extra) {
    QStringList all;
    for (char** e = environ; *e != nullptr; ++e) {
        all << QString::fromLocal8Bit(*e);
    }
    for (const QString& add : extra) {
        const QString name = add.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [&name](const QString& s) { return s.startsWith(name); }),
                  all.end());
        all << add;
    }
    return Argv(all);
}

struct ChildRun {
    int exitCode = -1;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double maxRssMiB = 0;
};

double cpuOf(const rusage& usage) {
    auto toSeconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

bool readFully(int fd, char* into, int count);
bool writeFully(int fd, const char* from, int count);

// Runs a program to its end with its output in outputPath; wall time from spawn to reaping.
ChildRun spawnAndWait(const QStringList& args, const QStringList& environment,
                      const QString& outputPath) {
    Argv argv(args);
    Argv envp = environmentWith(environment);
    const QByteArray output = outputPath.toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    ChildRun run;
    pid_t pid = -1;
    const auto start = Clock::now();
    const int spawned =
        posix_spawn(&pid, argv.data()[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv.data()[0], std::strerror(spawned));
        return run;
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wallSeconds = seconds(Clock::now() - start);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.cpuSeconds = cpuOf(usage);
    run.maxRssMiB = double(usage.ru_maxrss) / 1024.0;  // KiB on Linux
    return run;
}

// Linux carries a process's peak resident memory across exec, and a spawned child starts out
// as its parent: every child of a grown benchmark would report at least the benchmark's own
// peak. The programs measured are therefore started by this small process, forked before the
// benchmark builds anything.
class Launcher {
public:
    static void start() {
        int requests[2], results[2];
        if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(results, O_CLOEXEC) != 0) {
            return;
        }
        s_pid = fork();
        if (s_pid == 0) {
            ::close(requests[1]);
            ::close(results[0]);
            serve(requests[0], results[1]);
        }
        ::close(requests[0]);
        ::close(results[1]);
        s_requests = requests[1];
        s_results = results[0];
    }

    static void stop() {
        if (s_pid > 0) {
            ::close(s_requests);
            ::close(s_results);
            waitpid(s_pid, nullptr, 0);
            s_pid = -1;
        }
    }

    static ChildRun run(const QStringList& args, const QStringList& environment,
                        const QString& outputPath) {
        if (s_pid <= 0) {
            return spawnAndWait(args, environment, outputPath);
        }
        QByteArray request;
        QDataStream out(&request, QIODevice::WriteOnly);
        out << outputPath << args << environment;
        const quint32 size = quint32(request.size());
        ChildRun run;
        if (!writeFully(s_requests, reinterpret_cast<const char*>(&size), sizeof size) ||
            !writeFully(s_requests, request.constData(), int(request.size())) ||
            !readFully(s_results, reinterpret_cast<char*>(&run), sizeof run)) {
            std::fprintf(stderr, "the launcher is gone\n");
        }
        return run;
    }

private:
    [[noreturn]] static void serve(int requests, int results) {
        for (;;) {
            quint32 size = 0;
            if (!readFully(requests, reinterpret_cast<char*>(&size), sizeof size)) {
                _exit(0);
            }
            QByteArray request(qsizetype(size), Qt::Uninitialized);
            if (!readFully(requests, request.data(), int(size))) {
                _exit(0);
            }
            QString outputPath;
            QStringList args, environment;
            QDataStream in(request);
            in >> outputPath >> args >> environment;
            const ChildRun run = spawnAndWait(args, environment, outputPath);
            if (!writeFully(results, reinterpret_cast<const char*>(&run), sizeof run)) {
                _exit(1);
            }
        }
    }

    static inline pid_t s_pid = -1;
    static inline int s_requests = -1;
    static inline int s_results = -1;
};

ChildRun runToEnd(const QStringList& args, const QStringList& environment,
                  const QString& outputPath) {
    return Launcher::run(args, environment, outputPath);
}

// brevantor-rtu-sim as a child: started, asked for its device path, stopped with SIGTERM.
class Simulator {
public:
    explicit Simulator(const QStringList& options) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            return;
        }
        Argv argv(QStringList{program(BREVANTOR_RTU_SIM)} + options);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        const int spawned =
            posix_spawn(&m_pid, argv.data()[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        m_output = pipeFds[0];
        if (spawned != 0) {
            m_pid = -1;
            return;
        }
        m_device = readLine();
    }
    ~Simulator() { stop(); }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    const QString& device() const { return m_device; }
    // Its CPU seconds over its whole life.
    double stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            rusage usage{};
            while (wait4(m_pid, &status, 0, &usage) < 0 && errno == EINTR) {
            }
            m_cpuSeconds = cpuOf(usage);
            m_pid = -1;
        }
        if (m_output >= 0) {
            ::close(m_output);
            m_output = -1;
        }
        return m_cpuSeconds;
    }

private:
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
    double m_cpuSeconds = 0;
};

// --- upgrades -----------------------------------------------------------------------------

enum class FrontEnd { CommandLine, Window };

const char* frontEndName(FrontEnd frontEnd) {
    return frontEnd == FrontEnd::CommandLine ? "brevantor-update" : "window (offscreen)";
}

struct UpgradeRun {
    ChildRun tool;
    LogFigures log;
    double simCpuSeconds = 0;
};

UpgradeRun upgrade(FrontEnd frontEnd, const UpgradeFile& file, const QStringList& simOptions,
                   const QString& workFolder, const QString& tag,
                   const QStringList& toolOptions = {}) {
    UpgradeRun run;
    Simulator sim(simOptions);
    if (sim.device().isEmpty()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return run;
    }
    const QString logPath = QDir(workFolder).filePath(tag + QStringLiteral(".log"));
    const QString outputPath = QDir(workFolder).filePath(tag + QStringLiteral(".out"));
    QStringList args;
    QStringList environment;
    if (frontEnd == FrontEnd::CommandLine) {
        args << program(BREVANTOR_UPDATE_CLI) << QStringLiteral("--port") << sim.device()
             << QStringLiteral("--log") << logPath << toolOptions << QStringLiteral("upgrade")
             << file.path;
    } else {
        args << program(BENCH_WINDOW_DRIVER) << QStringLiteral("--port") << sim.device()
             << QStringLiteral("--log") << logPath << file.path;
        environment << QStringLiteral("QT_QPA_PLATFORM=offscreen");
    }
    run.tool = runToEnd(args, environment, outputPath);
    run.simCpuSeconds = sim.stop();
    run.log = readLog(logPath);
    return run;
}

struct Row {
    QString name;
    int records = 0;
    int exchanges = 0;
    double wire = 0, wall = 0, cpu = 0, rss = 0, simCpu = 0;
    // Wall time over the bare client's in the same run, median of the runs; 0: none.
    double bareRatio = 0;
    qint64 payload = 0;
    bool allComplete = true;
    double ratio() const { return wire > 0 ? wall / wire : 0; }
    double cpuShare() const { return wall > 0 ? cpu / wall : 0; }
    double rate() const { return wall > 0 ? double(payload) / wall : 0; }
};

// One row's runs; the row shows their medians.
struct Samples {
    std::vector<double> wire, wall, cpu, rss, simCpu, exchanges, bareRatio;
    bool allComplete = true;

    Row row(const QString& name, const UpgradeFile& file) const {
        Row row;
        row.name = name;
        row.records = file.recordLines;
        row.payload = file.dataBytes;
        row.allComplete = allComplete;
        row.exchanges = int(median(exchanges));
        row.wire = median(wire);
        row.wall = median(wall);
        row.cpu = median(cpu);
        row.rss = median(rss);
        row.simCpu = median(simCpu);
        row.bareRatio = median(bareRatio);
        return row;
    }
};

// The simulator paced at the line rate, with its own busy wait before each byte only when the
// machine is kept awake anyway.
QStringList pacedSimulator(bool awake, const QStringList& extra = {}) {
    QStringList options{QStringLiteral("--pace"), QString::number(kBaud),
                        QStringLiteral("--flash-latency"), QStringLiteral("0")};
    if (!awake) {
        options << QStringLiteral("--pace-spin") << QStringLiteral("0");
    }
    return options + extra;
}

// What a series of paced runs varies: the simulator, the tool's options and so the frames.
struct Setting {
    QString label;  // in the row names and file names
    QStringList simOptions;
    QStringList toolOptions;
    int expectedExchanges = 0;
};

// One paced upgrade, added to the samples; the path of its log.
QString measurePaced(FrontEnd frontEnd, const UpgradeFile& file, const Setting& setting, int index,
                     const QString& workFolder, Samples& samples) {
    const QString tag = QStringLiteral("%1-%2-%3")
                            .arg(frontEnd == FrontEnd::CommandLine ? "cli" : "window")
                            .arg(setting.label)
                            .arg(index + 1);
    const UpgradeRun run =
        upgrade(frontEnd, file, setting.simOptions, workFolder, tag, setting.toolOptions);
    const bool complete = run.tool.exitCode == 0 && run.log.wellFormed &&
                          run.log.exchanges == setting.expectedExchanges;
    samples.allComplete = samples.allComplete && complete;
    std::fprintf(stderr, "  run %d, %s: exit %d, %d exchanges, wall %.2f s, wire %.2f s%s\n",
                 index + 1, frontEndName(frontEnd), run.tool.exitCode, run.log.exchanges,
                 run.tool.wallSeconds, run.log.wireSeconds(),
                 complete ? "" : "  (NOT a clean single attempt)");
    samples.wire.push_back(run.log.wireSeconds());
    samples.wall.push_back(run.tool.wallSeconds);
    samples.cpu.push_back(run.tool.cpuSeconds);
    samples.rss.push_back(run.tool.maxRssMiB);
    samples.simCpu.push_back(run.simCpuSeconds);
    samples.exchanges.push_back(run.log.exchanges);
    return QDir(workFolder).filePath(tag + QStringLiteral(".log"));
}

// --- the rig's floor: the same exchanges with no tool at all ---------------------------------

struct Exchange {
    QByteArray request;
    int replyLength = 0;
};

QByteArray bytesOfLine(const QByteArray& line) {
    QByteArray bytes;
    const QByteArray text = line.mid(5, line.lastIndexOf('"') - 5).trimmed();
    for (const QByteArray& token : text.split(' ')) {
        if (!token.isEmpty()) {
            bytes.append(char(token.toUInt(nullptr, 16)));
        }
    }
    return bytes;
}

// The exchanges a log records, to be sent again exactly as the tool sent them.
std::vector<Exchange> exchangesOf(const QString& logPath) {
    std::vector<Exchange> exchanges;
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return exchanges;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 1; i + 1 < lines.size(); ++i) {
        if (lines[i].startsWith("\"tx: ") && lines[i + 1].startsWith("\"rx: ")) {
            exchanges.push_back({bytesOfLine(lines[i]), int(bytesOfLine(lines[i + 1]).size())});
        }
    }
    return exchanges;
}

// Sends each request and blocks until its whole reply is in: what the pseudo-terminal and the
// paced simulator allow when the client costs nothing. Wall seconds, or a negative number when
// a reply does not come.
double replay(const std::vector<Exchange>& exchanges, const QString& device) {
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios line{};
    if (fd < 0 || ::tcgetattr(fd, &line) != 0) {
        return -1;
    }
    ::cfmakeraw(&line);
    ::tcsetattr(fd, TCSANOW, &line);
    ::tcflush(fd, TCIOFLUSH);
    const auto start = Clock::now();
    char reply[64];
    for (const Exchange& exchange : exchanges) {
        if (!writeFully(fd, exchange.request.constData(), int(exchange.request.size()))) {
            ::close(fd);
            return -1;
        }
        for (int got = 0; got < exchange.replyLength;) {
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, 5000) <= 0) {
                ::close(fd);
                return -1;
            }
            const ssize_t n = ::read(fd, reply, sizeof reply);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ::close(fd);
                return -1;
            }
            got += int(n);
        }
    }
    const double wall = seconds(Clock::now() - start);
    ::close(fd);
    return wall;
}

double threadCpuSeconds() {
    timespec used{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

// The same exchanges from a client that costs nothing, added to the samples.
void measureFloor(const std::vector<Exchange>& exchanges, double wireSeconds,
                  const QStringList& simOptions, int index, Samples& samples) {
    Simulator sim(simOptions);
    const double cpuBefore = threadCpuSeconds();
    const double wall = replay(exchanges, sim.device());
    const double cpu = threadCpuSeconds() - cpuBefore;
    std::fprintf(stderr, "  run %d, bare client: wall %.2f s, CPU %.2f s\n", index + 1, wall, cpu);
    samples.allComplete = samples.allComplete && wall > 0;
    samples.wire.push_back(wireSeconds);
    samples.wall.push_back(wall);
    samples.cpu.push_back(cpu);
    samples.rss.push_back(0);
    samples.simCpu.push_back(sim.stop());
    samples.exchanges.push_back(double(exchanges.size()));
    samples.bareRatio.push_back(wall > 0 ? 1.0 : 0.0);
}

// --- the bare pseudo-terminal round trip --------------------------------------------------

bool readFully(int fd, char* into, int count) {
    while (count > 0) {
        const ssize_t got = ::read(fd, into, std::size_t(count));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        into += got;
        count -= int(got);
    }
    return true;
}

bool writeFully(int fd, const char* from, int count) {
    while (count > 0) {
        const ssize_t put = ::write(fd, from, std::size_t(count));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        from += put;
        count -= int(put);
    }
    return true;
}

// Round trips per second of requestLength bytes out and a 4-byte acknowledgement back over a
// raw pseudo-terminal, a thread answering on the other side: the machine's limit for the path
// an exchange takes, with no program logic at all.
double bareRoundTripsPerSecond(int requestLength, double forSeconds) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        return 0;
    }
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    termios line{};
    if (slave < 0 || ::tcgetattr(slave, &line) != 0) {
        ::close(master);
        return 0;
    }
    ::cfmakeraw(&line);
    ::tcsetattr(slave, TCSANOW, &line);

    std::atomic<bool> stop{false};
    std::thread answerer([&] {
        std::vector<char> request(std::size_t(requestLength), 0);
        const char ack[kAckLength] = {char(rtu::kAck), char(rtu::kStx), 0x01, 0x01};
        while (!stop.load() && readFully(master, request.data(), requestLength) &&
               writeFully(master, ack, kAckLength)) {
        }
    });

    const std::vector<char> request(std::size_t(requestLength), 0x02);
    char reply[kAckLength];
    long trips = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(forSeconds));
    auto now = start;
    while (now < end) {
        if (!writeFully(slave, request.data(), requestLength) ||
            !readFully(slave, reply, kAckLength)) {
            break;
        }
        ++trips;
        now = Clock::now();
    }
    const double elapsed = seconds(now - start);
    stop = true;
    ::close(slave);  // the answerer's read ends with a hang-up
    answerer.join();
    ::close(master);
    return elapsed > 0 ? double(trips) / elapsed : 0;
}

// --- reporting ----------------------------------------------------------------------------

void printHeading() {
    std::printf("%-52s %6s %9s %8s %8s %6s %6s %6s %6s %7s %8s %6s\n", "front end, records",
                "lines", "exchanges", "wire s", "wall s", "/wire", "/bare", "CPU s", "CPU %",
                "RSS MiB", "payload", "sim %");
    std::printf("%-52s %6s %9s %8s %8s %6s %6s %6s %6s %7s %8s %6s\n", "", "", "", "", "", "", "",
                "", "", "", "B/s", "CPU");
}

void printRow(const Row& row) {
    std::printf("%-52s %6d %9d %8.2f %8.2f %6.3f %6.3f %6.2f %6.2f %7.1f %8.0f %6.2f%s\n",
                qPrintable(row.name), row.records, row.exchanges, row.wire, row.wall, row.ratio(),
                row.bareRatio, row.cpu, 100 * row.cpuShare(), row.rss, row.rate(),
                row.wall > 0 ? 100 * row.simCpu / row.wall : 0.0,
                row.allComplete ? "" : "  (a run did not complete cleanly)");
    std::fflush(stdout);
}

// On a virtual machine a halted CPU wakes only when the host gets round to it: with nothing
// else running, every wake-up on the path of an exchange (timer, pseudo-terminal, process) can
// cost a millisecond, and the cost of leaving the halt is charged as CPU time to whichever
// process was woken. The bare client's row shows it: a client that does nothing pays it too.
// Spinners under SCHED_IDLE keep the CPUs from halting, as idle=poll or a machine with other
// work would; the scheduler runs them only when nothing else wants the CPU.
class KeepCpusAwake {
public:
    explicit KeepCpusAwake(bool enabled) {
        const unsigned count = enabled ? std::max(1u, std::thread::hardware_concurrency()) : 0;
        for (unsigned i = 0; i < count; ++i) {
            m_threads.emplace_back([this] {
                sched_param none{};
                if (::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &none) != 0) {
                    ::setpriority(PRIO_PROCESS, 0, 19);  // 0: this thread, on Linux
                }
                while (!m_stop.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~KeepCpusAwake() {
        m_stop = true;
        for (std::thread& t : m_threads) {
            t.join();
        }
    }
    KeepCpusAwake(const KeepCpusAwake&) = delete;
    KeepCpusAwake& operator=(const KeepCpusAwake&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// Paced runs of the front ends and the bare client take turns, so that a change in what else
// the machine does touches all of them alike; the bare client replays the frames of the
// first run through the same simulator. The rows of the front ends, then the bare client's.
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
            if (exchanges.empty()) {
                exchanges = exchangesOf(log);
                wireSeconds = readLog(log).wireSeconds();
            }
        }
        if (!exchanges.empty()) {
            measureFloor(exchanges, wireSeconds, setting.simOptions, i, floor);
        }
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

struct Options {
    bool awake = false;
    int runs = 3;
    int kib = 128;
    QStringList parts{QStringLiteral("paced"), QStringLiteral("adapter"), QStringLiteral("block"),
                      QStringLiteral("unpaced"), QStringLiteral("memory")};
    QStringList frontEnds{QStringLiteral("cli"), QStringLiteral("window")};
    QList<int> recordSizes{16, 32};
    QString keep;
};

// A whole number from 1 to most, or nothing.
std::optional<int> countIn(const QString& text, int most) {
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok && n > 0 && n <= most ? std::optional(n) : std::nullopt;
}

std::optional<Options> parseOptions(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    const auto valued = [](const char* name) {
        return QCommandLineOption(QLatin1String(name), QString(), QStringLiteral("VALUE"));
    };
    QCommandLineParser parser;
    parser.addOptions({valued("runs"), valued("kib"), valued("parts"), valued("front-ends"),
                       valued("record-sizes"), valued("keep"), valued("bin"),
                       QCommandLineOption(QStringLiteral("keep-cpus-awake"))});
    Options options;
    bool ok = parser.parse(args) && parser.positionalArguments().isEmpty();
    const auto count = [&](const char* name, int most, int& into) {
        if (ok && parser.isSet(QLatin1String(name))) {
            const std::optional<int> n = countIn(parser.value(QLatin1String(name)), most);
            ok = n.has_value();
            into = n.value_or(into);
        }
    };
    count("runs", std::numeric_limits<int>::max(), options.runs);
    count("kib", 128, options.kib);
    const auto list = [&parser](const char* name, QStringList& into) {
        if (parser.isSet(QLatin1String(name))) {
            into = parser.value(QLatin1String(name)).split(QLatin1Char(','));
        }
    };
    list("parts", options.parts);
    list("front-ends", options.frontEnds);
    if (ok && parser.isSet(QStringLiteral("record-sizes"))) {
        options.recordSizes.clear();
        for (const QString& size : parser.value(QStringLiteral("record-sizes")).split(',')) {
            const std::optional<int> n = countIn(size, rtu::kMaxWriteData);
            ok = ok && n.has_value();
            options.recordSizes << n.value_or(0);
        }
    }
    options.keep = parser.value(QStringLiteral("keep"));
    if (parser.isSet(QStringLiteral("bin"))) {
        g_programFolder = parser.value(QStringLiteral("bin"));
    }
    options.awake = parser.isSet(QStringLiteral("keep-cpus-awake"));
    if (!ok) {
        std::fprintf(stderr,
                     "Usage: upgrade_bench [--runs N] [--kib 1..128] "
                     "[--parts paced,adapter,block,unpaced,memory] [--front-ends cli,window] "
                     "[--record-sizes 16,32] [--keep DIR] [--bin DIR] "
                     "[--keep-cpus-awake]\n");
        return std::nullopt;
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    Launcher::start();
    const std::optional<Options> parsed = parseOptions(argc, argv);
    if (!parsed) {
        return 2;
    }
    const Options& options = *parsed;
    std::signal(SIGPIPE, SIG_IGN);
    QTemporaryDir temporary;
    const QString work = options.keep.isEmpty() ? temporary.path() : options.keep;
    QDir().mkpath(work);

    std::printf(
        "upgrade_bench: %d run(s) per figure, medians; %d KiB image at 0x010000; "
        "%d CPUs; load average %s%s\n",
        options.runs, options.kib, int(std::thread::hardware_concurrency()),
        qPrintable(loadAverage()),
        options.awake ? "; --keep-cpus-awake: paced runs with the CPUs kept from "
                        "halting by idle-priority spinners, the simulator polling "
                        "before each byte (NOT the machine as it comes)"
                      : "; the machine as it comes: CPUs left to halt when idle");
    std::fflush(stdout);
    const QByteArray image = pseudoRandomBytes(options.kib * 1024, 0x2545F491u);
    std::vector<Row> paced;
    std::optional<Row> blockRow;
    const bool anyPaced = options.parts.contains(QStringLiteral("paced")) ||
                          options.parts.contains(QStringLiteral("adapter")) ||
                          options.parts.contains(QStringLiteral("block"));
    if (anyPaced) {
        // Only here: the unpaced runs keep both CPUs busy, and the bare round trip they are
        // compared with is fastest on a machine left alone.
        const KeepCpusAwake awake(options.awake);
        std::printf(
            "\nPaced at %d baud, flash latency 0 ms; wire time = (request + reply bytes) "
            "x 10 / %d per exchange; /bare = wall over the bare client's wall in the "
            "same run\n",
            kBaud, kBaud);
        printHeading();
        std::fflush(stdout);
        std::vector<FrontEnd> frontEnds;
        for (const QString& which : options.frontEnds) {
            frontEnds.push_back(which == QLatin1String("window") ? FrontEnd::Window
                                                                 : FrontEnd::CommandLine);
        }
        auto fileOf = [&](int size) {
            return writeUpgradeFile(QDir(work).filePath(QStringLiteral("image-%1.h86").arg(size)),
                                    image, size, 1);
        };
        if (options.parts.contains(QStringLiteral("paced"))) {
            for (int size : options.recordSizes) {
                const UpgradeFile file = fileOf(size);
                const Setting setting{QString::number(size),
                                      pacedSimulator(options.awake),
                                      {},
                                      file.dataFrames(0) + 5};
                for (const Row& row :
                     pacedSeries(frontEnds, file, setting, {}, options.runs, work)) {
                    printRow(row);
                    if (!row.name.startsWith(QLatin1String("bare"))) {
                        paced.push_back(row);
                    }
                }
            }
        }
        if (options.parts.contains(QStringLiteral("adapter"))) {
            // The adapter's timer holds every reply; the bare client goes through it too.
            const UpgradeFile file = fileOf(kAdapterRecordSize);
            for (int latency : kAdapterLatencies) {
                const Setting setting{
                    QStringLiteral("adapter-%1ms").arg(latency),
                    pacedSimulator(options.awake,
                                   {QStringLiteral("--adapter-latency"), QString::number(latency)}),
                    {},
                    file.dataFrames(0) + 5};
                for (const Row& row : pacedSeries({FrontEnd::CommandLine}, file, setting,
                                                  QStringLiteral(", adapter %1 ms").arg(latency),
                                                  options.runs, work)) {
                    printRow(row);
                }
            }
        }
        if (options.parts.contains(QStringLiteral("block"))) {
            const UpgradeFile file = fileOf(kAdapterRecordSize);
            const Setting setting{QStringLiteral("block-%1").arg(kBlockSize),
                                  pacedSimulator(options.awake),
                                  {QStringLiteral("--block-size"), QString::number(kBlockSize)},
                                  file.dataFrames(kBlockSize) + 5};
            const std::vector<Row> rows = pacedSeries(
                {FrontEnd::CommandLine}, file, setting,
                QStringLiteral(", --block-size %1").arg(kBlockSize), options.runs, work);
            for (const Row& row : rows) {
                printRow(row);
            }
            blockRow = rows.front();
        }
        std::printf("load average after: %s\n", qPrintable(loadAverage()));
    }

    double unpacedRate = 0;
    double bareRate = 0;
    if (options.parts.contains(QStringLiteral("unpaced"))) {
        constexpr int kSize = 16;
        const UpgradeFile file = writeUpgradeFile(
            QDir(work).filePath(QStringLiteral("image-%1.h86").arg(kSize)), image, kSize, 1);
        std::vector<double> rates, bare, cpuShares, walls;
        for (int i = 0; i < options.runs; ++i) {
            const UpgradeRun run = upgrade(FrontEnd::CommandLine, file, {}, work,
                                           QStringLiteral("unpaced-%1").arg(i + 1));
            if (run.tool.exitCode != 0 || run.log.exchanges != file.dataRecords + 5) {
                std::fprintf(stderr, "  unpaced run %d did not complete cleanly\n", i + 1);
            }
            rates.push_back(run.log.exchanges / run.tool.wallSeconds);
            walls.push_back(run.tool.wallSeconds);
            cpuShares.push_back(run.tool.cpuSeconds / run.tool.wallSeconds);
            bare.push_back(bareRoundTripsPerSecond(7 + kSize, 2.0));
        }
        unpacedRate = median(rates);
        bareRate = median(bare);
        std::printf(
            "\nUnpaced, %d-byte records (%d-byte requests, %d-byte replies), "
            "brevantor-update over the simulator, whole run from start to exit:\n",
            kSize, 7 + kSize, kAckLength);
        std::printf("  %d exchanges in %.2f s: %.0f exchanges/s (tool CPU %.0f %% of wall)\n",
                    file.dataRecords + 5, median(walls), unpacedRate, 100 * median(cpuShares));
        std::printf(
            "  bare pseudo-terminal round trip, one thread answering: %.0f round "
            "trips/s\n",
            bareRate);
        std::printf("  share of the bare rate: %.1f %%\n",
                    bareRate > 0 ? 100 * unpacedRate / bareRate : 0.0);
    }

    double memoryMiB = 0;
    if (options.parts.contains(QStringLiteral("memory"))) {
        constexpr int kSize = 4;
        // Everything from 0x010000 up to the version word in 4-byte records: a file of 1 MiB,
        // as large as a file that writes no byte twice can be with records of that size.
        const UpgradeFile file = writeUpgradeFile(
            QDir(work).filePath(QStringLiteral("large-%1.h86").arg(kSize)),
            pseudoRandomBytes(int(rtu::kMainVersion - kImageStart), 0x9E3779B9u), kSize, 1);
        std::vector<double> rss, walls;
        int completes = 0;
        for (int i = 0; i < options.runs; ++i) {
            const UpgradeRun run = upgrade(FrontEnd::CommandLine, file, {}, work,
                                           QStringLiteral("large-%1").arg(i + 1));
            completes += run.tool.exitCode == 0 ? 1 : 0;
            rss.push_back(run.tool.maxRssMiB);
            walls.push_back(run.tool.wallSeconds);
        }
        memoryMiB = median(rss);
        std::printf(
            "\nLarge upgrade (%lld data bytes in %d records, file %.1f MiB), "
            "brevantor-update unpaced: peak RSS %.1f MiB, %.2f s, %d of %d runs "
            "\"Complete\"\n",
            (long long)file.dataBytes, file.dataRecords, double(file.fileBytes) / 1048576,
            memoryMiB, median(walls), completes, options.runs);
    }

    std::printf(
        "\nSummary (targets: 16-byte records wall <= %.2f x the bare client's, CPU <= "
        "%.0f %% of wall; --block-size %d payload >= %.0f B/s; unpaced >= %.0f %% of "
        "bare; RSS <= %.0f MiB):",
        kBareTarget, 100 * kCpuShareTarget, kBlockSize, kBlockPayloadTarget,
        100 * kUnpacedShareTarget, kRssTargetMiB);
    bool allMet = true;
    int measured = 0;
    double worstBare = 0, worstCpu = 0, worstWire = 0;
    bool sixteen = false;
    for (const Row& row : paced) {
        worstWire = std::max(worstWire, row.ratio());
        allMet = allMet && row.allComplete;
        if (row.name.contains(QLatin1String(", 16-byte"))) {
            sixteen = true;
            worstBare = std::max(worstBare, row.bareRatio);
            worstCpu = std::max(worstCpu, row.cpuShare());
        }
    }
    if (!paced.empty()) {
        std::printf(" worst wall/wire %.3f;", worstWire);
    }
    if (sixteen) {
        measured += 2;
        allMet = allMet && worstBare > 0 && worstBare <= kBareTarget && worstCpu <= kCpuShareTarget;
        std::printf(" 16-byte worst wall/bare %.3f, worst CPU %.2f %%;", worstBare, 100 * worstCpu);
    }
    if (blockRow) {
        ++measured;
        allMet = allMet && blockRow->allComplete && blockRow->rate() >= kBlockPayloadTarget;
        std::printf(" --block-size %d payload %.0f B/s;", kBlockSize, blockRow->rate());
    }
    if (options.parts.contains(QStringLiteral("unpaced"))) {
        ++measured;
        allMet = allMet && bareRate > 0 && unpacedRate >= kUnpacedShareTarget * bareRate;
        std::printf(" unpaced %.1f %% of bare;", bareRate > 0 ? 100 * unpacedRate / bareRate : 0.0);
    }
    if (options.parts.contains(QStringLiteral("memory"))) {
        ++measured;
        allMet = allMet && memoryMiB > 0 && memoryMiB <= kRssTargetMiB;
        std::printf(" large file RSS %.1f MiB;", memoryMiB);
    }
    const char* verdict = measured == 0  ? "nothing measured"
                          : !allMet      ? "NOT all targets met"
                          : measured < 5 ? "the targets measured are met (not all were measured)"
                                         : "all targets met";
    std::printf(" %s\n", verdict);
    Launcher::stop();
    return 0;
}

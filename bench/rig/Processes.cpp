/*
 * Starts the benchmark's child processes and measures them. runToEnd sends a request through a
 * pipe to the launcher, a forked copy of the benchmark, which spawns the program, waits for it and
 * sends the ChildRun back; without a launcher the same work is done in the calling process.
 * launcher::start() therefore has to run early, while the process is still small, and
 * launcher::stop() after the last request. Simulator spawns its program directly, reads the device
 * path from its first output line and collects its CPU time when stopped.
 */
#include "rig/Processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "rig/Common.h"

extern char** environ;

namespace {
// Bounds how long readLine waits for the simulator's first line.
constexpr std::chrono::seconds kStartLimit{10};

QString g_programFolder;

// A null-terminated pointer array as posix_spawn wants it, together with the bytes it points into.
// The pointers hold only while the Argv lives.
class Argv {
public:
    explicit Argv(const QStringList& args) {
        for (const QString& a : args) {
            m_store.push_back(a.toLocal8Bit());
        }
        // A second pass, because the pointers may be taken only once m_store has stopped growing.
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
        // The "=" is part of the prefix, so that only the exact name is replaced:
        // "QT_QPA_PLATFORM=" removes that variable but leaves QT_QPA_PLATFORMTHEME alone.
        const QString name = add.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [&name](const QString& s) { return s.startsWith(name); }),
                  all.end());
        all << add;
    }
    return Argv(all);
}

// User and system time together: 1 s 250000 us and 0 s 500000 us give 1.75.
double cpuOf(const rusage& usage) {
    auto toSeconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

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
    // File actions run in the order they were added, so descriptor 1 is already the output file
    // when it is copied to stderr.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    ChildRun run;
    pid_t pid = -1;
    const auto start = BenchClock::now();
    const int spawned =
        posix_spawn(&pid, argv.data()[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the message is made from the result and not
    // from errno. The caller sees exit code -1.
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv.data()[0], std::strerror(spawned));
        return run;
    }
    int status = 0;
    rusage usage{};
    // A signal may interrupt the wait before the child has ended, so it is repeated. wait4 gives
    // the usage of this child alone, where getrusage would add up all children reaped so far.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wallSeconds = seconds(BenchClock::now() - start);
    // A program killed by a signal reports -1, as one that never started does.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.cpuSeconds = cpuOf(usage);
    run.maxRssMiB = double(usage.ru_maxrss) / 1024.0;  // KiB on Linux
    return run;
}

// Both ends of the pipe protocol: run() in the benchmark, serve() in the forked child. A request
// is a size followed by that many bytes, the reply a raw ChildRun, and the two strictly alternate.
// Both sides are the same program, so byte order and struct layout agree.
class Launcher {
public:
    static void start() {
        int requests[2], results[2];
        // Close-on-exec keeps these ends out of spawned programs. A simulator holding a copy of
        // the request pipe's write end would keep the launcher from seeing its end.
        if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(results, O_CLOEXEC) != 0) {
            return;
        }
        s_pid = fork();
        // Each side closes the ends it does not use. If the child kept its copy of the write end,
        // its own read would never reach end of file and stop() would wait forever.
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
        // Closing the request pipe is what tells serve() to exit, so it comes before waitpid.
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
        // serve() reads the fields in this same order.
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
            // End of file here is the normal way out. _exit skips the exit handlers and stdio
            // buffers inherited from the benchmark, which would otherwise run or be flushed twice.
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

}  // namespace

void setProgramFolder(const QString& folder) {
    g_programFolder = folder;
}

QString program(const char* builtAt) {
    if (g_programFolder.isEmpty()) {
        return QString::fromLocal8Bit(builtAt);
    }
    // Only the file name is kept: "/build/tools/sim" with the folder "/opt/b" becomes
    // "/opt/b/sim".
    return QDir(g_programFolder).filePath(QFileInfo(QString::fromLocal8Bit(builtAt)).fileName());
}

namespace launcher {
void start() {
    Launcher::start();
}
void stop() {
    Launcher::stop();
}
}  // namespace launcher

ChildRun runToEnd(const QStringList& args, const QStringList& environment,
                  const QString& outputPath) {
    return Launcher::run(args, environment, outputPath);
}

Simulator::Simulator(const QStringList& options) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    Argv argv(QStringList{program(BREVANTOR_RTU_SIM)} + options);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on descriptor 1 does not inherit close-on-exec, so it survives into the simulator
    // while the pipe's own descriptors close.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const int spawned =
        posix_spawn(&m_pid, argv.data()[0], &actions, nullptr, argv.data(), environ);
    // The parent's write end goes too, so that readLine sees end of file if the simulator exits
    // early.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    m_output = pipeFds[0];
    if (spawned != 0) {
        // After a failed spawn the pid is unspecified, and stop() must not signal it.
        m_pid = -1;
        return;
    }
    m_device = readLine();
}

// May be called again, as the destructor does: the pid is cleared after the first call, and later
// ones return the stored time.
double Simulator::stop() {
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

QString Simulator::readLine() {
    QByteArray line;
    const auto deadline = BenchClock::now() + kStartLimit;
    // Polling in slices of 100 ms lets the deadline be checked while nothing arrives. At the
    // deadline or at end of file, whatever was read so far is returned, possibly nothing.
    while (!line.endsWith('\n') && BenchClock::now() < deadline) {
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

// A pipe may deliver less than was asked for: with 10 wanted and 4 read, the loop goes on for 6.
// End of file before the full count is a failure, even if some bytes came.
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

// The counterpart of readFully, with the same handling of short counts and interruptions. A
// vanished reader shows up as false only where SIGPIPE is ignored; by default the signal ends the
// process.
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

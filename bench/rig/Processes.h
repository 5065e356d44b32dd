#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>

// Child processes of the benchmark: the programs measured, and brevantor-rtu-sim serving the
// line they talk over.

// Where the programs under test are: beside this build, or in --bin DIR (to compare builds).
void setProgramFolder(const QString& folder);
QString program(const char* builtAt);

struct ChildRun {
    int exitCode = -1;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double maxRssMiB = 0;
};

// Linux carries a process's peak resident memory across exec, and a spawned child starts out
// as its parent: every child of a grown benchmark would report at least the benchmark's own
// peak. The programs measured are therefore started by a small process, forked before the
// benchmark builds anything.
namespace launcher {
void start();
void stop();
}  // namespace launcher

// Runs a program to its end with its output in outputPath; wall time from spawn to reaping.
ChildRun runToEnd(const QStringList& args, const QStringList& environment,
                  const QString& outputPath);

// brevantor-rtu-sim as a child: started, asked for its device path, stopped with SIGTERM.
class Simulator {
public:
    explicit Simulator(const QStringList& options);
    ~Simulator() { stop(); }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    const QString& device() const { return m_device; }
    // Its CPU seconds over its whole life.
    double stop();

private:
    QString readLine();

    pid_t m_pid = -1;
    int m_output = -1;
    QString m_device;
    double m_cpuSeconds = 0;
};

bool readFully(int fd, char* into, int count);
bool writeFully(int fd, const char* from, int count);

/*
 * Runs a simulator as a child process and talks to it through its standard output. The constructor
 * blocks until the first line arrives, which it takes as the device path, or leaves a failure text
 * instead. Further lines are fetched one at a time, and the destructor stops the child if it still
 * runs.
 */
#include "testsupport/SimProcess.h"

#include <QDeadlineTimer>
#include <algorithm>

#include "testsupport/ProgramRun.h"

#if defined(__linux__)
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

bool SimProcess::ptyAvailable() {
#if defined(__linux__)
    // Tried once per test program, by going through the whole sequence up to opening the slave
    // side; the result is kept for later calls.
    static const bool available = [] {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0) {
            return false;
        }
        bool ok = false;
        if (::grantpt(master) == 0 && ::unlockpt(master) == 0) {
            if (const char* name = ::ptsname(master)) {
                const int slave = ::open(name, O_RDWR | O_NOCTTY);
                ok = slave >= 0;
                if (ok) {
                    ::close(slave);
                }
            }
        }
        ::close(master);
        return ok;
    }();
    return available;
#else
    return false;
#endif
}

SimProcess::SimProcess(const QStringList& arguments)
    : SimProcess(programs::simulator(), arguments) {}

SimProcess::SimProcess(const QString& program, const QStringList& arguments) {
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.start(QIODevice::ReadOnly);
    if (!m_process.waitForStarted(int(kStartLimit.count()))) {
        m_failure = m_process.errorString();
        return;
    }
    // This wait has a limit of its own, so the constructor can block for up to twice kStartLimit.
    m_devicePath = nextLine(kStartLimit);
    if (m_devicePath.isEmpty()) {
        m_failure = QStringLiteral("no device path within %1 ms; stderr: %2")
                        .arg(kStartLimit.count())
                        .arg(standardError());
    }
}

SimProcess::~SimProcess() {
    stop();
}

QString SimProcess::nextLine(std::chrono::milliseconds most) {
    const QDeadlineTimer deadline(most);
    // Complete lines already buffered are returned even after the child has exited or the time is
    // up. An empty result can also mean a blank line.
    while (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired()) {
            return {};
        }
        // At least 1 ms, as the deadline may run out between the check above and this call.
        m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    return QString::fromLocal8Bit(m_process.readLine()).trimmed();
}

int SimProcess::stop() {
    // Without this a program that never ran would pass for one that exited normally with code 0.
    if (m_process.error() == QProcess::FailedToStart) {
        return -1;
    }
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(int(kStartLimit.count()))) {
            m_process.kill();
            m_process.waitForFinished(int(kStartLimit.count()));
            return -1;
        }
    }
    // A child that the terminate signal ends counts as crashed and gives -1; an exit code needs a
    // child that handles the signal and exits by itself.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QString SimProcess::standardError() {
    // Reading empties the buffer, so each call returns only what came since the last one.
    return QString::fromLocal8Bit(m_process.readAllStandardError());
}

#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>

// Skips the test that calls it where the machine has no pseudo-terminals for the simulator.
#define REQUIRE_PTY()                               \
    if (!SimProcess::ptyAvailable()) {              \
        GTEST_SKIP() << "no pseudo-terminals here"; \
    }

// The simulator program brevantor-rtu-sim serving one RTU on a pseudo-terminal, for tests
// that go over a real device. Tests skip where there are no pseudo-terminals: REQUIRE_PTY().
class SimProcess {
public:
    // Only a guard against a program that hangs: a sanitizer build on a loaded machine can take
    // seconds to start or to end, and no test may count on less.
    static constexpr std::chrono::milliseconds kStartLimit{60'000};

    static bool ptyAvailable();

    // Starts the program with these extra arguments and waits for its device path.
    explicit SimProcess(const QStringList& arguments = {});
    // The same for another copy of the program, such as one unpacked from the package.
    SimProcess(const QString& program, const QStringList& arguments);
    // Stops it as an operator would (SIGTERM) and waits for it to end.
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Empty when the program did not come up; failure() then says why.
    const QString& devicePath() const { return m_devicePath; }
    const QString& failure() const { return m_failure; }

    // The next line the program prints, such as "reappeared /dev/pts/7"; empty on time-out.
    QString nextLine(std::chrono::milliseconds most);
    // SIGTERM and wait; the exit code, or -1 when it had to be killed or crashed.
    int stop();
    qint64 processId() const { return m_process.processId(); }
    QString standardError();

private:
    QProcess m_process;
    QString m_devicePath;
    QString m_failure;
};

/*
 * Pins down how the command line derives a log file name from a device name and how it builds a
 * Session from a device and a log option. The first test covers the naming alone; the second
 * expects that name when the option is empty and the option itself otherwise.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "cli/CommandLineSession.h"
#include "link/DiagnosticLog.h"
#include "link/PortMap.h"

TEST(CommandLineSession, TheLogIsNamedAfterTheDevice) {
    const std::pair<const char*, const char*> cases[] = {
        {"/dev/ttyUSB0", "LogFile-ttyUSB0.txt"},
        {"/dev/pts/3", "LogFile-pts-3.txt"},
        {"COM3", "LogFile-COM3.txt"},
        {R"(\\.\COM12)", "LogFile-COM12.txt"},
        {"/tmp/my port", "LogFile--tmp-my-port.txt"},
    };
    for (const auto& [device, name] : cases) {
        EXPECT_EQ(deviceLogName(device), name) << device;
    }
    // Same folder as the default log, but not the same file.
    EXPECT_EQ(QFileInfo(deviceLogPath("/dev/ttyUSB1")).dir(),
              QFileInfo(DiagnosticLog::defaultPath()).dir());
    EXPECT_NE(deviceLogPath("/dev/ttyUSB1"), DiagnosticLog::defaultPath());
}

// The session is built once: the log is the device's own unless one is asked for.
TEST(CommandLineSession, TheLogIsTheDevicesOwnUnlessOneIsAskedFor) {
    struct Case {
        const char* device;
        const char* logOption;
        QString logPath;
    };
    const QString folder = QFileInfo(DiagnosticLog::defaultPath()).dir().path();
    const Case cases[] = {
        {"/dev/ttyUSB0", "", folder + "/LogFile-ttyUSB0.txt"},
        {"/dev/pts/3", "/tmp/x/mine.txt", "/tmp/x/mine.txt"},
        {"/dev/ttyS0", "/tmp/x/LogFile-other.txt", "/tmp/x/LogFile-other.txt"},
    };
    for (const Case& c : cases) {
        const Session session = commandLineSession(c.device, c.logOption);
        EXPECT_EQ(session.device, c.device);
        EXPECT_EQ(session.logPath, c.logPath) << c.device;
    }
    // No --port: what Com 1 maps to, opened as itself.
    EXPECT_EQ(commandLineSession({}, {}).device, PortMap().deviceFor(1));
}

/*
 * Checks the names derived from a device: that of its log file, and that of the recovery file that
 * goes with the log. The second test builds a link whose log is named after a device and expects
 * the recovery file to carry the same device name.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "cli/DeviceLog.h"
#include "operations/ConfigurationBlock.h"
#include "support/SimRig.h"

TEST(DeviceLog, NamedAfterTheDevice) {
    const std::pair<const char*, const char*> cases[] = {
        {"/dev/ttyUSB0", "LogFile-ttyUSB0.txt"},
        {"/dev/pts/3", "LogFile-pts-3.txt"},
        {"COM3", "LogFile-COM3.txt"},
        {"/tmp/my port", "LogFile--tmp-my-port.txt"},
    };
    for (const auto& [device, name] : cases) {
        EXPECT_EQ(deviceLogName(device), name) << device;
    }
    EXPECT_EQ(QFileInfo(deviceLogPath("/dev/ttyUSB1")).dir(),
              QFileInfo(DiagnosticLog::defaultPath()).dir());
    EXPECT_NE(deviceLogPath("/dev/ttyUSB1"), DiagnosticLog::defaultPath());
}

TEST(DeviceLog, KeepsItsRecoveryLinesApart) {
    SimRig rig;
    EXPECT_EQ(QFileInfo(config::recoveryFilePath(rig.link)).fileName(), "ConfigRecovery.txt");
    // The recovery path follows the link's log: LogFile-ttyUSB0.txt gives
    // ConfigRecovery-ttyUSB0.txt in the same folder, so links to two devices don't share one
    // recovery file.
    DiagnosticLog log(rig.folder.filePath(deviceLogName("/dev/ttyUSB0")));
    const Link link(rig.port, rig.clock, log, {}, {});
    EXPECT_EQ(config::recoveryFilePath(link), rig.folder.filePath("ConfigRecovery-ttyUSB0.txt"));
}

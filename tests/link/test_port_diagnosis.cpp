#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

#include "link/PortDiagnosis.h"
#include "testsupport/SimProcess.h"
#include "testsupport/SimRig.h"

using port_diagnosis::DeviceState;

// A port that will not open says why, in the diagnosis's words; a held one never speaks of
// permissions.
TEST(OpenFailureText, NamesTheCause) {
    const QString device = QStringLiteral("/dev/ttyUSB0");
    const QString lockError = QStringLiteral("Permission error while locking the device");
    DeviceState missing;
    DeviceState denied;
    denied.exists = denied.serial = true;
    denied.access = {true, false, QStringLiteral("dialout"), QStringLiteral("ana"), false};
    DeviceState held;
    held.exists = held.serial = true;
    held.busy = true;
    held.holders = {{812, QStringLiteral("minicom")}};
    DeviceState heldByNobodyKnown = held;
    heldByNobodyKnown.holders.clear();
    DeviceState present;
    present.exists = present.serial = true;

    struct Case {
        const char* name;
        DeviceState state;
        QString portError;
        QString text;
    };
    const std::vector<Case> cases{
        {"missing", missing, "/dev/ttyUSB0: No such file or directory",
         "/dev/ttyUSB0: No such file or directory. Plug in the download cable, or choose the "
         "port it is on."},
        {"denied", denied, "Permission error while opening the device",
         "Permission error while opening the device. " +
             port_access::advice(device, denied.access)},
        {"held", held, lockError,
         "/dev/ttyUSB0 is held by minicom (PID 812): close that program, then try again."},
        {"held, holder unknown", heldByNobodyKnown, lockError,
         "/dev/ttyUSB0 is held by another program: close it, then try again."},
        {"other", present, "Input/output error", "Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(port_diagnosis::openFailureText(device, c.portError, c.state), c.text);
    }
}

TEST(PortDiagnosis, LockFileNamesAsQSerialPortWritesThem) {
    EXPECT_EQ(port_diagnosis::lockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
    EXPECT_EQ(port_diagnosis::lockFileName("/dev/pts/3"), "LCK..pts_3");
    EXPECT_TRUE(port_diagnosis::lockDirectories().contains("/var/lock"));
}

// A lock file names its holder only while that process lives.
TEST(PortDiagnosis, LockHolderIsALiveProcess) {
    if (!SimProcess::ptyAvailable()) {
        GTEST_SKIP() << "no pseudo-terminals here";
    }
    QTemporaryDir folder;
    const auto lockFile = [&folder](const QByteArray& content) {
        const QString path = folder.filePath(QStringLiteral("LCK..ttyUSB0"));
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(content);
        return path;
    };
    SimProcess live;
    ASSERT_FALSE(live.devicePath().isEmpty()) << live.failure().toStdString();
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList{});
    ASSERT_TRUE(ended.waitForStarted());
    const qint64 endedPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());

    const auto holder = port_diagnosis::lockHolder(
        lockFile(QByteArray::number(live.processId()) + "\nminicom\nworkstation\n"));
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->pid, live.processId());
    EXPECT_EQ(holder->program, "minicom");

    const auto unnamed =
        port_diagnosis::lockHolder(lockFile(QByteArray::number(live.processId()) + "\n\n"));
    ASSERT_TRUE(unnamed.has_value());
    EXPECT_EQ(unnamed->program, "brevantor-rtu-s");  // the kernel's 15-character name

    EXPECT_FALSE(port_diagnosis::lockHolder(lockFile(QByteArray::number(endedPid) + "\nx\n")));
    EXPECT_FALSE(port_diagnosis::lockHolder(
        lockFile(QByteArray::number(QCoreApplication::applicationPid()) + "\nourselves\n")));
    EXPECT_FALSE(port_diagnosis::lockHolder(lockFile("not a number\n")));
    EXPECT_FALSE(port_diagnosis::lockHolder(folder.filePath(QStringLiteral("LCK..none"))));
}

TEST(PortDiagnosis, ProbeOfAMissingDeviceAndOfAFile) {
    QTemporaryDir folder;
    const DeviceState missing = port_diagnosis::probe(folder.filePath(QStringLiteral("absent")));
    EXPECT_FALSE(missing.exists);
    const QString path = folder.filePath(QStringLiteral("plain"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const DeviceState plain = port_diagnosis::probe(path);
    EXPECT_TRUE(plain.exists);
    EXPECT_FALSE(plain.serial);
    EXPECT_FALSE(plain.busy);
}

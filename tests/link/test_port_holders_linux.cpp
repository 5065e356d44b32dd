// Who holds a device, as Linux tells: QSerialPort's lock files.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "link/PortDiagnosis_linux.h"
#include "testsupport/SimProcess.h"

// What follows /dev/ becomes the name, with a slash turned into an underscore because a file name
// can't hold one: /dev/pts/3 gives pts_3 and so LCK..pts_3.
TEST(PortDiagnosis, LockFileNamesAsQSerialPortWritesThem) {
    EXPECT_EQ(port_diagnosis::lockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
    EXPECT_EQ(port_diagnosis::lockFileName("/dev/pts/3"), "LCK..pts_3");
    EXPECT_TRUE(port_diagnosis::lockDirectories().contains("/var/lock"));
}

// A lock file names its holder only while that process lives.
TEST(PortDiagnosis, LockHolderIsALiveProcess) {
    REQUIRE_PTY();
    QTemporaryDir folder;
    // Each call replaces the previous content. The QFile closes as the lambda returns, so the
    // bytes are on disk before lockHolder reads the path.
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
    // Read while the process is still known, since QProcess gives 0 once it has finished. Waiting
    // for the end then makes this the number of a process that is gone.
    const qint64 endedPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());

    // The first line holds the process number and the second the program's name.
    const auto holder = port_diagnosis::lockHolder(
        lockFile(QByteArray::number(live.processId()) + "\nminicom\nworkstation\n"));
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->pid, live.processId());
    EXPECT_EQ(holder->program, "minicom");

    // With the name line empty the holder still counts, and its name comes from the running
    // process.
    const auto unnamed =
        port_diagnosis::lockHolder(lockFile(QByteArray::number(live.processId()) + "\n\n"));
    ASSERT_TRUE(unnamed.has_value());
    EXPECT_EQ(unnamed->program, "brevantor-rtu-s");  // the kernel's 15-character name

    EXPECT_FALSE(port_diagnosis::lockHolder(lockFile(QByteArray::number(endedPid) + "\nx\n")));
    // The test's own process is alive, yet it must not be reported as a holder.
    EXPECT_FALSE(port_diagnosis::lockHolder(
        lockFile(QByteArray::number(QCoreApplication::applicationPid()) + "\nourselves\n")));
    EXPECT_FALSE(port_diagnosis::lockHolder(lockFile("not a number\n")));
    EXPECT_FALSE(port_diagnosis::lockHolder(folder.filePath(QStringLiteral("LCK..none"))));
}

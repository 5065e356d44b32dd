#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "cli/CommandLineSession.h"
#include "operations/RecoveryFile.h"
#include "testsupport/ProgramRun.h"
#include "testsupport/SimProcess.h"

// A reply held back until the next request, over a real pseudo-terminal at the line rate: the
// RTU's MAC address survives whatever the timing, and "Complete" means the RTU holds the new
// settings. Nothing here depends on how fast the machine answers: a run that fails on a loaded
// machine must still leave the block as it was or as asked.

namespace {
const QByteArray kMac = QByteArray::fromHex("00A00FFF807E");

QByteArray readFile(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}
}  // namespace

TEST(LateReplyEndToEnd, IpDownloadKeepsTheMacWithTheFirstReplyHeldBack) {
    REQUIRE_PTY();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString image = folder.filePath(QStringLiteral("rtu.img"));
    int exitCode = -1;
    QString recoveryName;
    {
        SimProcess sim({"--pace", "19200", "--fault", "1=late", "--image", image, "--mac",
                        "00:A0:0F:FF:80:7E", "--ip", "192.168.1.10", "--mask", "255.255.255.0",
                        "--gateway", "192.168.1.1", "--node", "150"});
        ASSERT_FALSE(sim.devicePath().isEmpty()) << sim.failure().toStdString();
        recoveryName = recovery::fileName(sim.devicePath());
        const ProgramRun cli =
            runCli({"--port", sim.devicePath(), "--log", folder.filePath("LogFile.txt"),
                    "ip-address", "10.1.2.30", "255.255.255.0", "10.1.2.1"});
        exitCode = cli.exitCode;
        EXPECT_TRUE(exitCode == 0 || exitCode == 1) << exitCode << cli.failure.toStdString();
        EXPECT_EQ(sim.stop(), 0);  // saves the image
    }
    const QByteArray flash = readFile(image);
    ASSERT_EQ(flash.size(), 0x40000);
    EXPECT_EQ(flash.mid(0x5FF0, 6).toHex(' '), kMac.toHex(' '));
    EXPECT_EQ(flash.mid(0x5FF6, 2).toHex(' '), QByteArray::fromHex("9696").toHex(' '));
    if (exitCode == 0) {
        EXPECT_EQ(flash.mid(0x5FE0, 12).toHex(' '),
                  QByteArray::fromHex("0A01021EFFFFFF000A010201").toHex(' '));
    }
    // The recovery line, where one was written, names the RTU's true MAC.
    const QByteArray recovery = readFile(folder.filePath(recoveryName));
    if (!recovery.isEmpty()) {
        EXPECT_TRUE(recovery.contains("mac=00:A0:0F:FF:80:7E")) << recovery.toStdString();
    }
    // The held-back reply came: the first read was sent again before the two reads that confirm
    // it, so the first three requests all read the MAC's first word.
    QList<QByteArray> sent;
    for (const QByteArray& line : readFile(folder.filePath("LogFile.txt")).split('\n')) {
        if (line.startsWith("\"tx: ")) {
            sent << line.trimmed();
        }
    }
    ASSERT_GE(sent.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i], "\"tx: 2 3 6 0 5F F0 58 \"") << "request " << i + 1;
    }
}

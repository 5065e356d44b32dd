/*
 * Drives the command line program from arguments to flash and checks exit code, printed lines, the
 * log of exchanges and the simulator's memory. The tests with a CliRig start a simulated RTU, make
 * sure it has a device path, run commands through the rig and compare. Runs on one rig meet the
 * same simulated unit, so a later read shows what earlier commands wrote and the order of the runs
 * matters. Exit status 0 stands for success, 1 for an operation refused or failed, 2 for a command
 * line that does not parse.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "cli/CommandLineSession.h"
#include "history/Store.h"
#include "link/PortDiagnosis.h"
#include "operations/RecoveryFile.h"
#include "testsupport/CliRig.h"
#include "testsupport/H86.h"
#include "testsupport/ProgramRun.h"
#include "testsupport/SimProcess.h"

TEST(CliEndToEnd, ReadPrintsEveryBoxAndLogsThirteenExchanges) {
    REQUIRE_PTY();
    CliRig rig({"--mac", "12:34:56:78:9A:0B", "--ip", "10.0.0.1", "--mask", "255.255.255.0",
                "--gateway", "10.0.0.254", "--node", "150", "--main-version", "0138",
                "--kernel-version", "0120", "--base-type", "FFFF"});
    ASSERT_FALSE(rig.sim.devicePath().isEmpty()) << rig.sim.failure().toStdString();
    const ProgramRun run = rig.run({"read"});
    EXPECT_EQ(run.exitCode, 0) << run.err.join('\n').toStdString();
    // Eight lines for the boxes and at least one status line before them. Without this check,
    // mid() could start at a negative position and first() could be called on an empty list.
    ASSERT_GE(run.out.size(), 9);
    EXPECT_EQ(run.out.first(), "status yellow Working");
    EXPECT_TRUE(run.out.contains("status green Complete"));
    EXPECT_EQ(run.out.mid(run.out.size() - 8), (QStringList{
                                                   "MAC Address: 12.34.56.78.9A.0B",
                                                   "Kernel Version: 01.20",
                                                   "Main Version: 01.38",
                                                   "Base Type: 4 Slot Base",
                                                   "IP Address: 10.00.00.1 ",
                                                   "Sub Net Mask: 255.255.255.00",
                                                   "Default Gateway: 10.00.00.254",
                                                   "RTU Node Address (Downloaded): 150",
                                               }));
    EXPECT_TRUE(run.err.isEmpty());
    const QByteArray log = rig.log();
    // The first request reads at 0x005FF0, where the MAC address starts. Its last byte is the low
    // byte of the sum of those after the leading 2: 3 + 6 + 0 + 5F + F0 is 158 in hexadecimal, so
    // 58. The word comes back low byte first: 12:34 shows as 34 12.
    EXPECT_TRUE(
        log.startsWith("\"Brevantor Debug File\"\r\n\"tx: 2 3 6 0 5F F0 58 \"\r\n\"rx: 2 34 12 "));
    // Thirteen words, each confirmed by a second read: at least that many good replies.
    EXPECT_GE(log.count("\"rx: 2 "), 26);
}

TEST(CliEndToEnd, SilentRtuFailsWithExitStatusOne) {
    REQUIRE_PTY();
    CliRig rig({"--silent-from", "1"});
    ASSERT_FALSE(rig.sim.devicePath().isEmpty());
    const ProgramRun run = rig.run({"read"});
    EXPECT_EQ(run.exitCode, 1);
    // Four attempts are announced and four empty replies logged, so an attempt that hears nothing
    // still leaves its line in the log.
    EXPECT_EQ(run.out.filter("attempt").size(), 4);
    EXPECT_EQ(run.out.last(), QStringLiteral("status red Read Failed"));
    EXPECT_EQ(rig.log().count("\"rx: \""), 4);
    // A line that gave nothing at all is named as such, with what to check.
    ASSERT_FALSE(run.err.isEmpty());
    EXPECT_EQ(run.err.last(), QStringLiteral("warning: ") + rtu::kNoReplyFix);
}

// The commands build on one another: the read near the end must show the version, node address and
// IP address that three separate runs have written, and the flash is then compared byte for byte.
TEST(CliEndToEnd, UpgradeNodeAddressAndIpAddress) {
    REQUIRE_PTY();
    CliRig rig;
    ASSERT_FALSE(rig.sim.devicePath().isEmpty());
    QByteArray image;
    // 7 is odd, so the 256 bytes take every value once, wrapped at 256: i = 36 gives 252, i = 37
    // gives 259, stored as 3. A block written to the wrong place therefore does not match.
    for (int i = 0; i < 256; ++i) {
        image.append(char(i * 7));
    }
    // 256 bytes at 16 a record make 16 records. The file has no end record, unlike the one in the
    // batch test, and is still expected to go through.
    const QString file =
        h86::write(rig.folder.path(), "fw.h86",
                   h86::header("0141") + h86::segment(0x2000) + h86::dataRecords(image, 0, 16));
    ProgramRun run = rig.run({"upgrade", file});
    EXPECT_EQ(run.exitCode, 0) << run.err.join('\n').toStdString();
    EXPECT_EQ(run.out.first(), QStringLiteral("status green Checking File"));
    EXPECT_EQ(run.out.last(), QStringLiteral("status green Complete"));

    // Joined frames: the first 15 records go out in one write of 240 bytes at 0x020000.
    run = rig.run({"--block-size", "252", "upgrade", file});
    EXPECT_EQ(run.exitCode, 0) << run.err.join('\n').toStdString();
    EXPECT_EQ(run.out.last(), QStringLiteral("status green Complete"));
    // F3 is 243: the 240 data bytes and 3 of address. After the command byte 3 come the address 02
    // 00 00 and the first image bytes 0, 7 and 14.
    EXPECT_TRUE(rig.log().contains("\"tx: 2 F3 3 2 0 0 0 7 E "));

    run = rig.run({"node-address", "222"});
    EXPECT_EQ(run.exitCode, 0) << run.err.join('\n').toStdString();
    EXPECT_EQ(run.out.last(), QStringLiteral("status green Complete"));

    run = rig.run({"ip-address", "10.1.2.30", "255.255.255.0", "10.1.2.1"});
    EXPECT_EQ(run.exitCode, 0) << run.err.join('\n').toStdString();

    run = rig.run({"read"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.contains("Main Version: 01.41"));
    EXPECT_TRUE(run.out.contains("RTU Node Address (Downloaded): 222"));
    EXPECT_TRUE(run.out.contains("IP Address: 10.1.2.30 "));
    // The command line's recovery file is its device's, beside the log.
    EXPECT_TRUE(QFile::exists(rig.folder.filePath(recovery::fileName(rig.sim.devicePath()))));
    EXPECT_FALSE(QFile::exists(rig.folder.filePath("ConfigRecovery.txt")));

    const QByteArray flash = rig.flash();
    ASSERT_EQ(flash.size(), 0x040000);
    EXPECT_EQ(flash.mid(0x020000, image.size()), image);
    // These bytes lie past 0x03FFFB, the last address an upgrade file's records may write. The
    // version in them comes from the file's header, not from its data.
    EXPECT_EQ(flash.mid(0x03FFFC, 2), QByteArray::fromHex("0141"));
    EXPECT_EQ(flash.mid(0x005FE0, 4), QByteArray::fromHex("0A01021E"));
    // 222 is 0xDE, and the node address fills both bytes of its word.
    EXPECT_EQ(flash.mid(0x005FF6, 2), QByteArray::fromHex("DEDE"));
}

// A refusal must come before the first exchange. The log is the witness: after a refused command
// it holds its heading line and no tx line.
TEST(CliEndToEnd, RefusedInputSendsNothing) {
    REQUIRE_PTY();
    CliRig rig;
    ASSERT_FALSE(rig.sim.devicePath().isEmpty());
    // The window's status, and on standard error the rule the value breaks, as the bench's job
    // check words it.
    const QString ipRule = QStringLiteral(
        " is not valid: four whole numbers from 0 to 255 joined by dots, 7 to 15 "
        "characters");
    // A row breaks one rule and keeps the rest valid, so the status and the warning can be tied to
    // one box. 99 and 256 lie just outside 100 to 255; 1e2 would be 100 to a parser of
    // floating-point numbers but is not a whole number here. The bad IP values keep within 7 to 15
    // characters, so it is their parts that fail: an empty one in 10..1.1, two instead of four in
    // 255.255, and 300 above 255.
    const struct {
        QStringList command;
        QString status;
        QString rule;
    } refusals[] = {
        {{"node-address", "99"},
         "status red Write Failed - Enter valid address",
         "warning: node address \"99\" is not a whole number from 100 to 255"},
        {{"node-address", "256"},
         "status red Write Failed - Enter valid address",
         "warning: node address \"256\" is not a whole number from 100 to 255"},
        {{"node-address", "1e2"},
         "status red Write Failed - Enter valid address",
         "warning: node address \"1e2\" is not a whole number from 100 to 255"},
        {{"ip-address", "10..1.1", "255.255.255.0", "10.1.2.1"},
         "status red Enter IP Address",
         "warning: IP address \"10..1.1\"" + ipRule},
        {{"ip-address", "10.1.2.3", "255.255", "10.1.2.1"},
         "status red Enter Sub Net Mask Address",
         "warning: subnet mask \"255.255\"" + ipRule},
        {{"ip-address", "10.1.2.3", "255.255.255.0", "10.1.2.300"},
         "status red Enter Default Gateway Address",
         "warning: default gateway \"10.1.2.300\"" + ipRule},
    };
    ProgramRun run;
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.command.join(' ').toStdString());
        run = rig.run(refusal.command);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out.last(), refusal.status);
        // Comparing the whole list also proves that no second warning is printed.
        EXPECT_EQ(run.err, QStringList{refusal.rule});
        EXPECT_EQ(rig.log(), QByteArray("\"Brevantor Debug File\"\r\n"));
    }
    run = rig.run({"upgrade", rig.folder.filePath("missing.h86")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.size(), 1);
    // The rest of the text is left open; what matters is one warning and a log without traffic.
    EXPECT_TRUE(run.err.first().startsWith("warning: "));
    EXPECT_EQ(rig.log(), QByteArray("\"Brevantor Debug File\"\r\n"));
    // Zeros on the MAC address ahead of a good image.
    const QString onTheMac =
        h86::write(rig.folder.path(), "mac.h86",
                   h86::header("0141") + h86::record(0, 0x5FF0, QByteArray(8, '\0')) +
                       h86::segment(0x2000) + h86::dataRecords(QByteArray(64, '\x5A'), 0, 16));
    run = rig.run({"upgrade", onTheMac});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out.last(), QStringLiteral("status red Upgrade Failed"));
    EXPECT_EQ(run.err, QStringList{"warning: Line 2: the record writes 0x005FF0 to 0x005FF7, "
                                   "outside 0x008000 to 0x03FFFB, the part of the RTU's flash an "
                                   "upgrade file may write."});
    EXPECT_EQ(rig.log(), QByteArray("\"Brevantor Debug File\"\r\n"));
}

// These runs need no simulator, as the program stops at the command line. Misuse gives 2; help and
// version are answered with 0.
TEST(CliUsage, ExitStatusAndTexts) {
    struct Case {
        QStringList arguments;
        int exitCode;
        const char* expected;
    };
    // 15 and 253 are the nearest values outside the allowed 16 to 252.
    const std::vector<Case> cases{
        {{}, 2, "no command"},
        {{"fly"}, 2, "unknown command"},
        {{"read", "extra"}, 2, "takes 0"},
        {{"ip-address", "1.2.3.4"}, 2, "takes 3"},
        {{"--port"}, 2, "needs a value"},
        {{"--bogus", "read"}, 2, "unknown option"},
        {{"--block-size"}, 2, "needs a value"},
        {{"--block-size", "15", "read"}, 2, "\"15\" is not a block size"},
        {{"--block-size", "253", "upgrade", "x.h86"}, 2, "from 16 to 252"},
        {{"--block-size", "lots", "read"}, 2, "not a block size"},
        {{"--help"}, 0, "Usage: brevantor-update"},
        {{"--version"}, 0, "brevantor-update 2.0"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = runCli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        // Both streams are joined, so the test pins the text but not the stream it appears on.
        const QString all = (run.out + run.err).join('\n');
        EXPECT_TRUE(all.contains(QString::fromLatin1(c.expected))) << all.toStdString();
    }
}

// The command line is well formed, so a port that cannot be opened gives 1 and not 2. Standard
// output stays empty: no status line is printed for a read that never began. The new temporary
// folder guarantees that the device does not exist.
TEST(CliUsage, MissingDeviceFailsWithThePortsText) {
    QTemporaryDir folder;
    const ProgramRun run = runCli({"--port", folder.filePath("no-such-tty"), "--log",
                                   folder.filePath("LogFile.txt"), "read"});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.err.size(), 1);
    EXPECT_TRUE(run.err.first().startsWith("warning: "));
    EXPECT_TRUE(run.out.isEmpty());
}

TEST(CliEndToEnd, RestoreConfigPutsTheMacBackOnAnErasedRtu) {
    REQUIRE_PTY();
    QTemporaryDir keep;
    // Kept in a folder of its own, apart from the rigs' folders, so the file is reached through
    // --from.
    const QString recovery = keep.filePath(QStringLiteral("ConfigRecovery.txt"));
    {
        // The inner scope closes the file, which puts its text on disk before the program reads
        // it.
        QFile file(recovery);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "2026-12-01T09:00:00 device=/dev/ttyUSB0 mac=00:60:35:01:02:03 ip=10.9.8.7 "
            "mask=255.255.0.0 gateway=10.9.0.1 node=180\r\n");
    }
    {
        // This unit has a MAC address of its own that differs from the saved one, so the restore
        // must refuse and leave its flash alone. The scope ends this rig before the erased unit is
        // started.
        CliRig other({"--mac", "00:60:35:99:99:99"});
        const ProgramRun refused = other.run({"restore-config", "--from", recovery});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_TRUE(refused.err.join('\n').contains("another RTU"));
        EXPECT_TRUE(refused.out.filter("Restored from:").isEmpty());
        EXPECT_FALSE(other.log().contains("\"tx: 2 3 1 "));  // no erase sent
    }
    // Erased flash reads as FF bytes, hence a MAC address of all FF, addresses of 255 and node
    // 255. Such a unit has no identity to contradict the saved line, and the restore goes ahead
    // without --force.
    CliRig rig({"--mac", "FF:FF:FF:FF:FF:FF", "--ip", "255.255.255.255", "--mask",
                "255.255.255.255", "--gateway", "255.255.255.255", "--node", "255"});
    ASSERT_FALSE(rig.sim.devicePath().isEmpty());
    ProgramRun run = rig.run({"restore-config", "--from", recovery, "--line", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.err.join('\n').toStdString();
    // What it wrote, and the line it came from.
    ASSERT_GE(run.out.size(), 7) << run.out.join('\n').toStdString();
    // The restore prints values as the recovery line has them, with colons in the MAC address and
    // plain zeros. The read that follows prints the same settings in the format of the boxes:
    // 00.60.35.01.02.03 and 255.255.00.00.
    EXPECT_EQ(
        run.out.mid(run.out.size() - 7),
        (QStringList{
            "status green Complete", "Restored from: " + QDir::toNativeSeparators(recovery) + ":1",
            "MAC Address: 00:60:35:01:02:03", "IP Address: 10.9.8.7", "Sub Net Mask: 255.255.0.0",
            "Default Gateway: 10.9.0.1", "RTU Node Address: 180"}));
    run = rig.run({"read"});
    EXPECT_TRUE(run.out.contains("MAC Address: 00.60.35.01.02.03"));
    EXPECT_TRUE(run.out.contains("Sub Net Mask: 255.255.00.00"));
    EXPECT_TRUE(run.out.contains("RTU Node Address (Downloaded): 180"));
    EXPECT_EQ(rig.run({"restore-config", "--from", recovery, "--line", "2"}).exitCode, 1);
    EXPECT_EQ(rig.run({"restore-config", "--line", "0"}).exitCode, 2);
}

// The window used to record every device into ConfigRecovery.txt; the device's own file lies
// beside it. Without --from, the newest line saved through this device is taken from either,
// never a line of another device, however new.
TEST(CliEndToEnd, RestoreConfigFindsTheWindowsRecoveryLine) {
    REQUIRE_PTY();
    CliRig rig({"--mac", "FF:FF:FF:FF:FF:FF", "--node", "255"});
    ASSERT_FALSE(rig.sim.devicePath().isEmpty()) << rig.sim.failure().toStdString();
    // Puts the simulator's path where the text has %1. The line for /dev/ttyUSB7 has no marker and
    // keeps its own device.
    const auto write = [&](const QString& name, const QString& lines) {
        QFile file(rig.folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines.arg(rig.sim.devicePath()).toUtf8());
    };
    write(recovery::fileName(rig.sim.devicePath()),
          "2026-12-01T09:00:00 device=%1 mac=00:60:35:01:01:01 ip=10.1.1.1 mask=255.0.0.0 "
          "gateway=10.0.0.1 node=101\r\n");
    // Three candidates in two files: 1 December in the device's own file, 2 December for the same
    // device here, and 3 December for another device. The second must win, being the newest of
    // this device though neither the newest of all nor in the device's own file.
    write(QStringLiteral("ConfigRecovery.txt"),
          "2026-12-02T09:00:00 device=%1 mac=00:60:35:02:02:02 ip=10.2.2.2 mask=255.0.0.0 "
          "gateway=10.0.0.2 node=202\r\n"
          "2026-12-03T09:00:00 device=/dev/ttyUSB7 mac=00:60:35:03:03:03 ip=10.3.3.3 "
          "mask=255.0.0.0 gateway=10.0.0.3 node=203\r\n");
    ProgramRun run = rig.run({"restore-config"});
    EXPECT_EQ(run.exitCode, 0) << run.err.join('\n').toStdString();
    // The length 9 is 3 address bytes and 6 of MAC address. The ending 2 2 2 identifies the line
    // chosen; the other two would end in 1 1 1 or 3 3 3.
    EXPECT_TRUE(rig.log().contains("\"tx: 2 9 3 0 5F F0 0 60 35 2 2 2 "));
    // The record names the file and line the configuration came from.
    const auto restored = history::Store(rig.historyPath(), history::Store::Access::Read)
                              .operations({{}, {}, {}, history::Operation::Restore, {}});
    // Asserted, not just expected, because front() on an empty list is undefined.
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored.front().latest().value("inputs").toObject().value("from").toString(),
              QDir::toNativeSeparators(rig.at(QStringLiteral("ConfigRecovery.txt"))) + ":1");
}

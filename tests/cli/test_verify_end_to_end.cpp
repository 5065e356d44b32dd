#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "testsupport/CliRig.h"
#include "testsupport/H86.h"
#include "testsupport/ProgramRun.h"
#include "testsupport/SimProcess.h"

namespace {
// An upgrade file of 512 bytes at 0x018000 in the rig's folder, one of them changed by `patch`.
QString fileIn(const CliRig& rig, const char* name, const char* version, char patch) {
    QByteArray image;
    for (int i = 0; i < 512; ++i) {
        image.append(char(i * 5 + 1));
    }
    image[300] = char(image[300] + patch);
    return h86::write(rig.folder.path(), name,
                      h86::header(version) + h86::segment(0x1000) +
                          h86::dataRecords(image, 0x8000, 16) + h86::endOfFile());
}
}  // namespace

TEST(VerifyEndToEnd, UpgradeThenVerifyThenOneByteChanged) {
    REQUIRE_PTY();
    CliRig rig;
    ASSERT_FALSE(rig.sim.devicePath().isEmpty()) << rig.sim.failure().toStdString();
    const QString original = fileIn(rig, "fw.h86", "0150", 0);
    const QString changed = fileIn(rig, "changed.h86", "0150", 1);

    ProgramRun run = rig.run({"upgrade", original});
    ASSERT_EQ(run.exitCode, 0) << run.err.join('\n').toStdString();

    run = rig.run({"verify", original});
    EXPECT_EQ(run.exitCode, 0) << run.err.join('\n').toStdString();
    EXPECT_EQ(run.out.first(), "status green Checking File");
    EXPECT_EQ(run.out.last(), "status green Verified");
    // Verify reads and asks; it never erases nor writes.
    EXPECT_FALSE(rig.commandsLogged().contains("1"));
    EXPECT_FALSE(rig.commandsLogged().contains("3"));

    run = rig.run({"verify", changed});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out.last(), "status red Different");
    // Nobody signed the file: said first, and no failure of its own.
    ASSERT_EQ(run.err.size(), 2) << run.err.join('\n').toStdString();
    EXPECT_TRUE(run.err[0].startsWith("warning: The upgrade file is not approved: no signature"));
    EXPECT_EQ(run.err[1],
              "warning: The RTU runs version 01.50 like the file, but the region "
              "sums differ: its flash does not hold this file.");
    EXPECT_FALSE(rig.commandsLogged().contains("1"));
    EXPECT_FALSE(rig.commandsLogged().contains("3"));

    run = rig.run({"upgrade", "--if-different", original});
    EXPECT_EQ(run.exitCode, 0) << run.err.join('\n').toStdString();
    EXPECT_EQ(run.out.last(), "decision the RTU holds this file already; no upgrade");
    EXPECT_FALSE(rig.commandsLogged().contains("1"));

    run = rig.run({"upgrade", "--if-different", changed});
    EXPECT_EQ(run.exitCode, 0) << run.err.join('\n').toStdString();
    // What the verify found is the reason to go on, not a red status on a run that ends well.
    const qsizetype decision = run.out.indexOf("decision the RTU differs from the file; upgrading");
    ASSERT_GE(decision, 1) << run.out.join('\n').toStdString();
    EXPECT_EQ(run.out[decision - 1], "verify Different");
    EXPECT_FALSE(run.out.contains("status red Different")) << run.out.join('\n').toStdString();
    EXPECT_EQ(run.out.last(), "status green Complete");
    // The file's verdict is said once, by the verify, not again by the upgrade after it.
    EXPECT_EQ(run.err.filter("The upgrade file is not approved").size(), 1)
        << run.err.join('\n').toStdString();

    run = rig.run({"verify", changed});
    EXPECT_EQ(run.exitCode, 0) << run.err.join('\n').toStdString();
    EXPECT_EQ(run.out.last(), "status green Verified");
}

TEST(BackupEndToEnd, BackupUpgradeAndBackupFlashedBackLeaveTheRtuAsItWas) {
    REQUIRE_PTY();
    CliRig rig;
    ASSERT_FALSE(rig.sim.devicePath().isEmpty()) << rig.sim.failure().toStdString();
    const QString original = fileIn(rig, "fw.h86", "0150", 0);
    const QString other = fileIn(rig, "other.h86", "0160", 9);
    const QString backup = rig.folder.filePath("backup.h86");
    ASSERT_EQ(rig.run({"upgrade", original}).exitCode, 0);

    // The original's 512 bytes from 0x018000 and a little erased flash around them.
    ProgramRun run = rig.run({"backup", "--range", "0x017FF0-0x01820F", backup});
    ASSERT_EQ(run.exitCode, 0) << run.err.join('\n').toStdString();
    EXPECT_EQ(run.out.last(), "status green Complete");
    // The version twice, every word of the range at least once, and nothing erased nor written.
    EXPECT_GE(rig.commandsLogged().size(), 2 + 0x110);
    EXPECT_FALSE(rig.commandsLogged().contains("1"));
    EXPECT_FALSE(rig.commandsLogged().contains("3"));
    ASSERT_EQ(rig.run({"check", backup}).exitCode, 0);

    ASSERT_EQ(rig.run({"upgrade", other}).exitCode, 0);
    EXPECT_EQ(rig.run({"verify", original}).exitCode, 1);
    run = rig.run({"upgrade", backup});
    ASSERT_EQ(run.exitCode, 0) << run.err.join('\n').toStdString();
    run = rig.run({"verify", original});
    EXPECT_EQ(run.exitCode, 0) << run.err.join('\n').toStdString();
    EXPECT_EQ(run.out.last(), "status green Verified");
}

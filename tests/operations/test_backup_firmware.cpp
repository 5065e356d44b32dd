#include <gtest/gtest.h>

#include <QFile>

#include "operations/BackupFirmware.h"
#include "operations/UpgradeFirmware.h"
#include "testsupport/H86.h"
#include "testsupport/SimRig.h"

using backing_up::Range;

namespace {
QByteArray pattern(int size, int seed) {
    QByteArray bytes;
    for (int i = 0; i < size; ++i) {
        bytes.append(char((i * seed + 7) & 0xFF));
    }
    return bytes;
}

}  // namespace

TEST(BackupFirmware, BacksUpARangeThatFlashesBackToTheSameRtu) {
    SimRig rig;
    const QByteArray image = pattern(600, 13);
    ASSERT_TRUE(UpgradeFirmware(rig.link, rig.events,
                                h86::write(rig.folder.path(), "fw.h86",
                                           h86::header("0233") + h86::segment(0x2000) +
                                               h86::dataRecords(image, 0x0100, 32))));
    const QByteArray before = rig.rtu.flash();
    // A reply that comes one request late would shift the image; confirmed reads catch it.
    rig.rtu.faults().atRequest[int(rig.requests().size()) + 40] = RtuFault::HeldBack;

    const QString backup = rig.folder.filePath("backup.h86");
    ASSERT_TRUE(BackupFirmware(rig.link, rig.events, backup, {0x020000, 0x0203FF}));
    EXPECT_EQ(rig.events.lastStage().text, "Complete");
    EXPECT_EQ(rig.requests().back(), readFrame(0x0203FE));

    // Another firmware over it, then the backup flashed back.
    const QString other = h86::write(
        rig.folder.path(), "other.h86",
        h86::header("0300") + h86::segment(0x2000) + h86::dataRecords(pattern(300, 5), 0, 16));
    ASSERT_TRUE(UpgradeFirmware(rig.link, rig.events, other));
    ASSERT_NE(rig.rtu.flash(), before);
    ASSERT_TRUE(UpgradeFirmware(rig.link, rig.events, backup));
    EXPECT_EQ(rig.rtu.flash(), before);
}

TEST(BackupFirmware, AWordThatFailsThreeTimesStopsWithoutAFile) {
    SimRig rig;
    rig.rtu.faults().silentFrom = 2 + 2 * 5 + 1;  // the version, five words, then silence
    const QString backup = rig.folder.filePath("backup.h86");
    EXPECT_FALSE(BackupFirmware(rig.link, rig.events, backup, {0x020000, 0x0200FF}));
    EXPECT_FALSE(QFile::exists(backup));
    EXPECT_EQ(rig.events.lastStage().text, "Backup Failed");
    EXPECT_EQ(rig.events.lastStage().colour, Colour::Red);
    EXPECT_EQ(rig.events.failures.last(),
              "The word at 0x02000A could not be read twice alike in 3 tries; no file was "
              "written.");
    // The version, five words, then three tries of the sixth, each a single unanswered read.
    EXPECT_EQ(rig.requests().size(), 2u + 10u + 3u);
}

TEST(BackupFirmware, RangeMustBeWholeWordsInsideTheUpgradeRegion) {
    EXPECT_TRUE(backing_up::rangeProblem({}).isEmpty());
    EXPECT_TRUE(backing_up::rangeProblem({0x020000, 0x0200FF}).isEmpty());
    EXPECT_FALSE(backing_up::rangeProblem({0x007FFE, 0x0200FF}).isEmpty());
    EXPECT_FALSE(backing_up::rangeProblem({0x020000, 0x03FFFD}).isEmpty());
    EXPECT_FALSE(backing_up::rangeProblem({0x020001, 0x0200FF}).isEmpty());
    EXPECT_FALSE(backing_up::rangeProblem({0x020000, 0x0200FE}).isEmpty());
    EXPECT_FALSE(backing_up::rangeProblem({0x020100, 0x0200FF}).isEmpty());
}

#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <chrono>
#include <utility>

#include "image/UpgradeFile.h"
#include "operations/BackupFirmware.h"
#include "operations/UpgradeFirmware.h"
#include "rtu/RtuClient.h"
#include "testsupport/H86.h"
#include "testsupport/SimRig.h"

using backup::Range;

namespace {
QByteArray pattern(int size, int seed) {
    QByteArray bytes;
    for (int i = 0; i < size; ++i) {
        bytes.append(char((i * seed + 7) & 0xFF));
    }
    return bytes;
}

using namespace std::chrono_literals;

const Range kSmallRange{0x020000, 0x0201FF};  // four blocks of words
const Range kWholeRegion{};

// The RTU with a main version and no two neighbouring words alike over the whole region.
void fill(RtuModel& rtu) {
    rtu.setMainVersion(0x02, 0x47);
    const qsizetype size = qsizetype(rtu::kFlashEnd - rtu::kFirmwareSectorLow);
    rtu.setBytes(rtu::kFirmwareSectorLow, pattern(int(size), 29));
}

// Empty when the backup at `path` holds exactly the RTU's version and the range's bytes.
QString differsFromFlash(const QString& path, const RtuModel& rtu, Range range) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("no file");
    }
    const image::ParsedFile read = image::parseUpgradeText(file.readAll());
    if (read.status != image::ParseStatus::Ok) {
        return QStringLiteral("no upgrade file: ") + read.problem;
    }
    const int size = int(range.last - range.first + 1);
    QByteArray held(size, char(0x55));
    qsizetype count = 0;
    for (const image::Record& record : read.image.records) {
        if (record.kind == image::Record::Kind::Data) {
            if (record.address < range.first ||
                record.address + record.data.size() > range.last + 1) {
                return QStringLiteral("data outside the range");
            }
            held.replace(qsizetype(record.address - range.first), record.data.size(), record.data);
            count += record.data.size();
        }
    }
    if (count != size) {
        return QStringLiteral("%1 data bytes for a range of %2").arg(count).arg(size);
    }
    if (read.image.version1 != rtu.byteAt(rtu::kMainVersion) ||
        read.image.version2 != rtu.byteAt(rtu::kMainVersion + 1)) {
        return QStringLiteral("another version");
    }
    const QByteArray flash = rtu.bytesAt(range.first, size);
    for (int i = 0; i < size; ++i) {
        if (held[i] != flash[i]) {
            return QStringLiteral("byte at %1 differs").arg(range.first + std::uint32_t(i), 0, 16);
        }
    }
    return {};
}

// One read a word.
std::vector<QByteArray> wordReads(Range range) {
    std::vector<QByteArray> frames;
    for (std::uint32_t address = range.first; address < range.last; address += 2) {
        frames.push_back(rtu::readWordFrame(address));
    }
    return frames;
}

// The version read twice, the region size, the word past the version twice, every word of the
// region once and the region sum.
constexpr int kWholeRegionRequests = 2 + 1 + 2 + 114686 + 1;
constexpr int kFirstWordRequest = 2 + 1 + 2 + 1;

std::size_t requestsOfACleanBackup(Range range) {
    SimRig rig;
    fill(rig.rtu);
    EXPECT_TRUE(BackupFirmware(rig.op(), rig.folder.filePath("backup.h86"), range));
    return rig.requests().size();
}

}  // namespace

TEST(BackupFirmware, ACleanRangeReadsEveryWordOnceAfterTheConfirmedVersion) {
    SimRig rig;
    fill(rig.rtu);
    const QString backup = rig.folder.filePath("backup.h86");
    ASSERT_TRUE(BackupFirmware(rig.op(), backup, {0x020000, 0x0203FF}));
    EXPECT_EQ(rig.requests(), confirmedReads({0x03FFFC}) + wordReads({0x020000, 0x0203FF}));
    EXPECT_EQ(rig.requests().back(), readFrame(0x0203FE));
    EXPECT_EQ(differsFromFlash(backup, rig.rtu, {0x020000, 0x0203FF}), QString());
    EXPECT_EQ(rig.events.fractions.size(), 512u);  // once a word, however often it is read
    EXPECT_EQ(rig.events.lastProgress(), 1.0);
}

TEST(BackupFirmware, ACleanWholeRegionReadsEveryWordOnceAndAsksForTheRegionSum) {
    SimRig rig;
    fill(rig.rtu);
    const QString backup = rig.folder.filePath("backup.h86");
    ASSERT_TRUE(BackupFirmware(rig.op(), backup));
    const std::vector<QByteArray> expected =
        confirmedReads({0x03FFFC}) + std::vector<QByteArray>{rtu::regionSizeFrame()} +
        std::vector<QByteArray>{rtu::readWordFrame(0x03FFFE), rtu::readWordFrame(0x03FFFE)} +
        wordReads(kWholeRegion) + std::vector<QByteArray>{rtu::regionSumFrame(rig.rtu.regionSum())};
    EXPECT_EQ(rig.requests(), expected);
    EXPECT_EQ(differsFromFlash(backup, rig.rtu, kWholeRegion), QString());
    EXPECT_EQ(rig.events.lastStage().text, "Complete");
}

// Faults on single exchanges are the word reads' business (RtuClient's tests). Here one whole
// region with a reply held back at a block's last word: the blocks around it are read again,
// confirmed, and the region sum proves the file without a second reading of the whole.
TEST(BackupFirmware, AWholeRegionWithALateReplyAtABlockEdgeIsExact) {
    SimRig rig;
    fill(rig.rtu);
    rig.rtu.faults().atRequest[kFirstWordRequest + rtu::rules::kReadBlockWords - 1] =
        RtuFault::HeldBack;
    const QString backup = rig.folder.filePath("backup.h86");
    ASSERT_TRUE(BackupFirmware(rig.op(), backup));
    EXPECT_EQ(differsFromFlash(backup, rig.rtu, kWholeRegion), QString());
    const std::vector<QByteArray> requests = rig.requests();
    EXPECT_EQ(
        std::count(requests.begin(), requests.end(), rtu::regionSumFrame(rig.rtu.regionSum())), 1);
    EXPECT_GT(requests.size(), std::size_t(kWholeRegionRequests));
    EXPECT_LT(requests.size(),
              std::size_t(kWholeRegionRequests + 4 * 2 * rtu::rules::kReadBlockWords));
}

TEST(BackupFirmware, ALineThatGoesSilentOrAPortLostLeavesNoFile) {
    // A range: its version, its first words, the edge of its first two blocks, its last two
    // words. The whole region: its version, the region size, the word past the version, its
    // first words, the edge of its first two blocks and the region sum; its last words are the
    // word reads' business.
    const auto requests = int(requestsOfACleanBackup(kSmallRange));
    const std::pair<Range, std::vector<int>> cases[] = {
        {kSmallRange, {1, 3, 6, 7, 2 + 64, 2 + 65, requests - 1, requests}},
        {kWholeRegion,
         {1, 3, 4, kFirstWordRequest, kFirstWordRequest + 1, kFirstWordRequest + 64,
          kWholeRegionRequests}},
    };
    for (const auto& [range, placements] : cases) {
        for (const int at : placements) {
            SCOPED_TRACE(testing::Message() << std::hex << range.first << " at " << std::dec << at);
            {
                SimRig rig;
                fill(rig.rtu);
                rig.rtu.faults().silentFrom = at;
                const QString backup = rig.folder.filePath("backup.h86");
                EXPECT_FALSE(BackupFirmware(rig.op(), backup, range));
                EXPECT_FALSE(QFile::exists(backup));
                EXPECT_EQ(rig.events.lastStage().text, "Backup Failed");
            }
            SimRig rig;
            fill(rig.rtu);
            rig.port.closeOnLoss();
            rig.port.setOnWait([&] {
                if (int(rig.rtu.requests().size()) == at) {
                    rig.port.unplug();
                }
            });
            const QString backup = rig.folder.filePath("backup.h86");
            EXPECT_FALSE(BackupFirmware(rig.op(), backup, range));
            EXPECT_FALSE(QFile::exists(backup));
            EXPECT_EQ(int(rig.requests().size()), at);
            EXPECT_EQ(rig.events.warnings, QStringList{"The device was removed"});
        }
    }
}

TEST(BackupFirmware, ARegionSumThatDiffersReadsAgainConfirmedAndThenRefusesTheFile) {
    // The flash changes under the backup: once, and the confirmed reading gives the new bytes;
    // again during that reading, and no file is written.
    for (const int changes : {1, 2}) {
        SCOPED_TRACE(changes);
        SimRig rig;
        fill(rig.rtu);
        const int clean = kWholeRegionRequests - 1;
        int changed = 0;
        rig.port.setOnWait([&] {
            const int sent = int(rig.rtu.requests().size());
            if ((changed == 0 && sent == 1000) ||
                (changes == 2 && changed == 1 && sent == clean + 10)) {
                rig.rtu.setBytes(0x008000 + 2 * std::uint32_t(changed), QByteArray(2, char(0x11)));
                ++changed;
            }
        });
        const QString backup = rig.folder.filePath("backup.h86");
        const bool ok = BackupFirmware(rig.op(), backup);
        EXPECT_EQ(changed, changes);
        // The sum, then every word twice and the sum again.
        EXPECT_EQ(rig.requests().size(), std::size_t(clean + 1 + 2 * 114686 + 1));
        if (changes == 1) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(differsFromFlash(backup, rig.rtu, kWholeRegion), QString());
        } else {
            EXPECT_FALSE(ok);
            EXPECT_FALSE(QFile::exists(backup));
            EXPECT_EQ(rig.events.failures.last(), backup::kSumDiffers);
        }
    }
}

TEST(BackupFirmware, BacksUpARangeThatFlashesBackToTheSameRtu) {
    SimRig rig;
    const QByteArray image = pattern(600, 13);
    ASSERT_TRUE(UpgradeFirmware(rig.op(), h86::write(rig.folder.path(), "fw.h86",
                                                     h86::header("0233") + h86::segment(0x2000) +
                                                         h86::dataRecords(image, 0x0100, 32))));
    const QByteArray before = rig.rtu.flash();
    // A reply that comes one request late would shift the image; its block is read again,
    // confirmed.
    rig.rtu.faults().atRequest[int(rig.requests().size()) + 40] = RtuFault::HeldBack;

    const QString backup = rig.folder.filePath("backup.h86");
    ASSERT_TRUE(BackupFirmware(rig.op(), backup, {0x020000, 0x0203FF}));
    EXPECT_EQ(rig.events.lastStage().text, "Complete");
    EXPECT_EQ(rig.requests().back(), readFrame(0x0203FE));

    // Another firmware over it, then the backup flashed back.
    const QString other = h86::write(
        rig.folder.path(), "other.h86",
        h86::header("0300") + h86::segment(0x2000) + h86::dataRecords(pattern(300, 5), 0, 16));
    ASSERT_TRUE(UpgradeFirmware(rig.op(), other));
    ASSERT_NE(rig.rtu.flash(), before);
    ASSERT_TRUE(UpgradeFirmware(rig.op(), backup));
    EXPECT_EQ(rig.rtu.flash(), before);
}

TEST(BackupFirmware, AWordThatFailsThreeTimesStopsWithoutAFile) {
    SimRig rig;
    rig.rtu.faults().silentFrom = 2 + 5 + 1;  // the version, five words, then silence
    const QString backup = rig.folder.filePath("backup.h86");
    EXPECT_FALSE(BackupFirmware(rig.op(), backup, {0x020000, 0x0200FF}));
    EXPECT_FALSE(QFile::exists(backup));
    EXPECT_EQ(rig.events.lastStage().text, "Backup Failed");
    EXPECT_EQ(rig.events.lastStage().colour, Colour::Red);
    EXPECT_EQ(rig.events.failures.last(),
              "The word at 0x020000 could not be read twice alike in 3 tries; no file was "
              "written.");
    // The version, five words and the sixth unanswered; then its block again from its first
    // word, confirmed: three tries, each a single unanswered read.
    EXPECT_EQ(rig.requests().size(), 2u + 5u + 1u + 3u);
}

TEST(BackupFirmware, RangeMustBeWholeWordsInsideTheUpgradeRegion) {
    EXPECT_TRUE(backup::rangeProblem({}).isEmpty());
    EXPECT_TRUE(backup::rangeProblem({0x020000, 0x0200FF}).isEmpty());
    EXPECT_FALSE(backup::rangeProblem({0x007FFE, 0x0200FF}).isEmpty());
    EXPECT_FALSE(backup::rangeProblem({0x020000, 0x03FFFD}).isEmpty());
    EXPECT_FALSE(backup::rangeProblem({0x020001, 0x0200FF}).isEmpty());
    EXPECT_FALSE(backup::rangeProblem({0x020000, 0x0200FE}).isEmpty());
    EXPECT_FALSE(backup::rangeProblem({0x020100, 0x0200FF}).isEmpty());
}

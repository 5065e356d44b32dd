/*
 * Runs the firmware verify against a simulated RTU and checks its verdict, its messages and the
 * exact bytes it sends. Most tests first upgrade the simulator with a generated file, then verify
 * the same file, a changed one, or the same one with faults placed on chosen requests. The rig
 * remembers how much was on the wire when the verify began, so its frames can be told apart from
 * those of the upgrade. A full verify is four requests: the version twice, the region size, the
 * region sum. Fault positions are counted from that sequence, so a change to it moves them all.
 */
#include <gtest/gtest.h>

#include "operations/UpgradeFirmware.h"
#include "operations/VerifyFirmware.h"
#include "testsupport/H86.h"
#include "testsupport/SimRig.h"

using verification::Verdict;

namespace {
// Builds a small upgrade file in memory: 200 patterned bytes between a header carrying the version
// and an end record. Calls with equal arguments give equal files, so a test can build the
// installed file again instead of keeping it.
QByteArray firmware(const char* version = "0140", char patch = 0) {
    QByteArray image;
    for (int i = 0; i < 200; ++i) {
        image.append(char(i * 11 + 3));
    }
    // The patch changes one data byte and nothing else. Byte 77 is 77 * 11 + 3 = 850, kept as
    // 0x52; a patch of 1 makes it 0x53.
    image[77] = char(image[77] + patch);
    return h86::header(version) + h86::segment(0x2000) + h86::dataRecords(image, 0x0100, 16) +
           h86::endOfFile();
}

// The file must be set with useFile before upgrade or verify, as both work on whichever file was
// set last. Setting another one between the two is how a test verifies a file that was not
// installed.
struct VerifyRig : SimRig {
    QString useFile(const QByteArray& content, const char* name = "fw.h86") {
        file = h86::write(folder.path(), name, content);
        return file;
    }
    bool upgrade() { return UpgradeFirmware(op(), file); }
    Verdict verify() {
        // Taken before the verify starts, so that commandsSent leaves out the erase and write
        // frames of an earlier upgrade.
        sentBefore = port.written().size();
        return VerifyFirmware(op(), file);
    }
    // Every command byte the tool put on the wire during the verify; frames are 02 LEN CMD ...
    std::vector<int> commandsSent() const {
        const QByteArray wire = port.written().mid(sentBefore);
        std::vector<int> commands;
        // LEN counts only the data bytes, so a frame is LEN + 4 long with its 02, LEN, CMD and
        // checksum: 02 03 06 03 FF FC 07 has LEN 3 and takes 7 bytes. The cast keeps a LEN of 80
        // or more from turning negative where char is signed.
        for (qsizetype at = 0; at + 2 < wire.size(); at += std::uint8_t(wire[at + 1]) + 4) {
            EXPECT_EQ(wire[at], 0x02) << "frame out of step at byte " << at;
            commands.push_back(std::uint8_t(wire[at + 2]));
        }
        return commands;
    }
    QString file;
    qsizetype sentBefore = 0;
};

// Passes when no command was sent at all, so a test that needs traffic must check for it
// separately.
void expectNoEraseOrWrite(const VerifyRig& rig) {
    for (int command : rig.commandsSent()) {
        EXPECT_NE(command, rtu::EraseSector);
        EXPECT_NE(command, rtu::WriteBytes);
    }
}
}  // namespace

TEST(VerifyFirmware, AfterAGoodUpgradeIsVerifiedWithFourReadOnlyFrames) {
    VerifyRig rig;
    rig.useFile(firmware());
    ASSERT_TRUE(rig.upgrade());
    // Requests up to here belong to the upgrade; the four compared below start at this index.
    const std::size_t before = rig.requests().size();
    rig.events.stages.clear();

    EXPECT_EQ(rig.verify(), Verdict::Verified);
    const std::vector<QByteArray> sent(rig.rtu.requests().begin() + qsizetype(before),
                                       rig.rtu.requests().end());
    // The last byte of each frame is the low byte of the sum of LEN, CMD and data: 02 + 05 + 17 +
    // 77 = 95. The version request appears twice because a second read confirms the first.
    EXPECT_EQ(sent, (std::vector<QByteArray>{hex("020306 03FFFC 07"), hex("020306 03FFFC 07"),
                                             hex("020004 04"), hex("020205 1777 95")}));
    EXPECT_EQ(rig.events.stageTexts(),
              (QStringList{"Checking File", "Verifying Flash", "Verified"}));
    EXPECT_EQ(rig.events.lastStage().colour, Colour::Green);
    EXPECT_TRUE(rig.events.warnings.isEmpty());
    // Each exchange logged as a tx and an rx line with an empty line after.
    const QStringList log = rig.logLines().mid(rig.logLines().size() - 12);
    // Four exchanges of three lines make the last twelve, so the tx lines stand at 0, 3, 6 and 9.
    // Bytes are logged in hex without leading zeros and with a space after each.
    EXPECT_EQ(log[0], "tx: 2 3 6 3 FF FC 7 ");
    EXPECT_TRUE(log[1].startsWith("rx: 2 40 1 ")) << log[1].toStdString();
    EXPECT_EQ(log[2], "");
    EXPECT_EQ(log[6], "tx: 2 0 4 4 ");
    EXPECT_EQ(log[9], "tx: 2 2 5 17 77 95 ");
    EXPECT_EQ(log[10], "rx: 6 ");
}

struct Change {
    const char* name;
    QByteArray file;
    QString reason;
};

class VerifyChanged : public testing::TestWithParam<Change> {};

TEST_P(VerifyChanged, IsDifferentAndSaysWhy) {
    VerifyRig rig;
    rig.useFile(firmware());
    ASSERT_TRUE(rig.upgrade());
    // A copy from before the verify, to show afterwards that the flash was left as it was.
    const QByteArray flash = rig.rtu.flash();
    rig.events.stages.clear();
    rig.useFile(GetParam().file, "changed.h86");

    EXPECT_EQ(rig.verify(), Verdict::Different);
    EXPECT_EQ(rig.events.lastStage().text, "Different");
    EXPECT_EQ(rig.events.lastStage().colour, Colour::Red);
    EXPECT_EQ(rig.events.failures.last(), GetParam().reason);
    EXPECT_EQ(rig.rtu.flash(), flash);
    expectNoEraseOrWrite(rig);
}

INSTANTIATE_TEST_SUITE_P(
    Files, VerifyChanged,
    testing::Values(
        Change{"OneByte", firmware("0140", 1),
               "The RTU runs version 01.40 like the file, but the region sums differ: its flash "
               "does not hold this file."},
        Change{"Version", firmware("0141"),
               "The RTU runs version 01.40, the file holds 01.41; the region sums differ."}),
    [](const testing::TestParamInfo<Change>& info) { return info.param.name; });

struct Fault {
    const char* name;
    RtuFault fault;
    // 0 and 1 are the two version reads, 2 the region size, 3 the region sum.
    int from;  // the first request of the verify it hits, counting from 0
    Verdict verdict;
    QString reason;
};

class VerifyFaults : public testing::TestWithParam<Fault> {};

// Whatever comes back, and whatever does not, the verify never erases or writes.
TEST_P(VerifyFaults, NeverEraseOrWrite) {
    VerifyRig rig;
    rig.useFile(firmware());
    ASSERT_TRUE(rig.upgrade());
    // Fault positions count requests from 1 over the simulator's whole life. After an upgrade of
    // 30 requests, the verify's first one is 31, and a fault with from 3 starts at 34.
    const int first = int(rig.requests().size()) + 1;
    // The fault stays on for all later requests, so that retries meet it too and cannot rescue the
    // verify.
    for (int n = first + GetParam().from; n < first + 20; ++n) {
        rig.rtu.faults().atRequest[n] = GetParam().fault;
    }
    // The check below takes the first failure, which must not be one left from the upgrade.
    rig.events.failures.clear();
    const QByteArray flash = rig.rtu.flash();

    EXPECT_EQ(rig.verify(), GetParam().verdict);
    // value(0) gives an empty string when nothing failed, which is what the case ending in
    // Verified expects.
    EXPECT_EQ(rig.events.failures.value(0), GetParam().reason);
    // Without this, a verify that sent nothing would pass the erase and write check.
    EXPECT_FALSE(rig.commandsSent().empty());
    expectNoEraseOrWrite(rig);
    EXPECT_EQ(rig.rtu.flash(), flash);
}

const QString kSumsDiffer = QStringLiteral(
    "The RTU runs version 01.40 like the file, but the region sums differ: its flash does not "
    "hold this file.");

INSTANTIATE_TEST_SUITE_P(
    Replies, VerifyFaults,
    testing::Values(
        Fault{"SilentVersion", RtuFault::NoReply, 0, Verdict::Failed,
              verification::kVersionNotRead},
        Fault{"GarbledVersion", RtuFault::WrongFirstByte, 0, Verdict::Failed,
              verification::kVersionNotRead},
        Fault{"RefusedVersion", RtuFault::Refusal, 0, Verdict::Failed,
              verification::kVersionNotRead},
        Fault{"LongVersion", RtuFault::LongReply, 0, Verdict::Failed,
              verification::kVersionNotRead},
        Fault{"ConfirmingReadGarbled", RtuFault::WrongFirstByte, 1, Verdict::Failed,
              verification::kVersionNotRead},
        Fault{"SilentRegionSize", RtuFault::NoReply, 2, Verdict::Failed,
              upgrade::kRegionSizeNotAnswered},
        Fault{"GarbledRegionSize", RtuFault::WrongFirstByte, 2, Verdict::Failed,
              upgrade::kRegionSizeNotValid},
        Fault{"LongRegionSize", RtuFault::LongReply, 2, Verdict::Failed,
              upgrade::kRegionSizeNotAnswered},
        Fault{"SilentRegionSum", RtuFault::NoReply, 3, Verdict::Failed,
              upgrade::kRegionSumNotAnswered},
        Fault{"LongRegionSum", RtuFault::LongReply, 3, Verdict::Failed,
              upgrade::kRegionSumNotAnswered},
        // Any region-sum reply but 06 is the RTU saying the sums differ.
        Fault{"GarbledRegionSum", RtuFault::WrongFirstByte, 3, Verdict::Different, kSumsDiffer},
        Fault{"RefusedRegionSum", RtuFault::Refusal, 3, Verdict::Different, kSumsDiffer},
        // Every reply one request late: each retry gets the answer to the same question, sent
        // the try before, and the quiet line throws out the replies that stack up.
        Fault{"RepliesOneLate", RtuFault::HeldBack, 0, Verdict::Verified, QString()}),
    [](const testing::TestParamInfo<Fault>& info) { return info.param.name; });

TEST(VerifyFirmware, GarbageOnTheLineIsNoAnswer) {
    VerifyRig rig;
    rig.useFile(firmware());
    ASSERT_TRUE(rig.upgrade());
    // Bytes nobody asked for, arriving right behind each of the first replies.
    rig.port.setOnWait([&rig, injected = 0]() mutable {
        // Only the first six waits get the stray bytes, so later tries can find the line quiet.
        if (injected < 6) {
            ++injected;
            rig.port.inject(QByteArray::fromHex("06020101"), std::chrono::milliseconds(1));
        }
    });
    const Verdict verdict = rig.verify();
    // Verified and Failed are both acceptable here. Different is not, since it would blame the
    // flash for noise on the line.
    EXPECT_NE(verdict, Verdict::Different);
    expectNoEraseOrWrite(rig);
}

TEST(VerifyFirmware, RegionRepliesThatAreNotValid) {
    VerifyRig rig;
    rig.useFile(firmware());
    ASSERT_TRUE(rig.upgrade());
    const int first = int(rig.requests().size()) + 1;
    // Both version reads answered, then every region-size request gets a corrupted reply.
    for (int n = first + 2; n < first + 5; ++n) {
        rig.rtu.faults().atRequest[n] = RtuFault::WrongFirstByte;
    }
    EXPECT_EQ(rig.verify(), Verdict::Failed);
    EXPECT_EQ(rig.events.failures.last(), upgrade::kRegionSizeNotValid);
    // Three tries at the region size, then the verify stops without asking for the sum.
    EXPECT_EQ(rig.commandsSent(), (std::vector<int>{6, 6, 4, 4, 4}));
    EXPECT_EQ(rig.events.lastStage().text, "Verify Failed");

    // A region-sum request refused with a NAK is the RTU saying the sums differ.
    VerifyRig nak;
    nak.useFile(firmware());
    ASSERT_TRUE(nak.upgrade());
    // Only the fourth request is refused. A retry would get a good answer and end in Verified, so
    // the verdict shows that a refusal is taken as final.
    nak.rtu.faults().atRequest[int(nak.requests().size()) + 4] = RtuFault::Refusal;
    EXPECT_EQ(nak.verify(), Verdict::Different);
    expectNoEraseOrWrite(nak);

    // The region sum unanswered three times.
    VerifyRig silent;
    silent.useFile(firmware());
    ASSERT_TRUE(silent.upgrade());
    // Silent from the region sum on: the three requests before it are answered, and the sum is
    // tried three times.
    silent.rtu.faults().silentFrom = int(silent.requests().size()) + 4;
    EXPECT_EQ(silent.verify(), Verdict::Failed);
    EXPECT_EQ(silent.events.failures.last(), upgrade::kRegionSumNotAnswered);
    EXPECT_EQ(silent.commandsSent(), (std::vector<int>{6, 6, 4, 5, 5, 5}));
}

TEST(VerifyFirmware, BadFileSendsNothingAndWarnsAsTheUpgrade) {
    VerifyRig rig;
    rig.useFile("NOT AN UPGRADE FILE\r\n:00000001FF\r\n");
    EXPECT_EQ(rig.verify(), Verdict::Failed);
    EXPECT_EQ(rig.events.warnings, QStringList{"Wrong File Type"});
    EXPECT_EQ(rig.events.stageTexts(), (QStringList{"Checking File", "Verify Failed"}));
    EXPECT_TRUE(rig.port.written().isEmpty());

    rig.useFile(h86::header() + ":0400100001020304E0\r\n");
    EXPECT_EQ(rig.verify(), Verdict::Failed);
    EXPECT_EQ(rig.events.warnings.last(),
              "Line 2: the record's checksum is E0 where its bytes call "
              "for E2: the record is corrupted.");
    EXPECT_TRUE(rig.port.written().isEmpty());
}

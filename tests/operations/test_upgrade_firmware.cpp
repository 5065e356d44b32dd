/*
 * Runs firmware upgrades against a simulated RTU and compares the frames sent, the flash contents
 * and the reported stages, warnings and reasons with what is expected. A test writes a firmware
 * file into the rig's folder, sets faults by request number or a hook on the port's waits, then
 * runs the upgrade. An attempt without faults sends two erases, the version word, the data frames,
 * and the region size and sum requests, and the fault numbers count along that order. A file
 * refused by the checks sends nothing, while an RTU fault leads to a new attempt, four at most.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <map>
#include <utility>

#include "operations/UpgradeFirmware.h"
#include "testsupport/H86.h"
#include "testsupport/SimRig.h"

using Status = RecordingEvents::Stage;
using namespace upgrade;

namespace {
// A fixed seed gives the same bytes on every run, so tests can compare flash with the image and
// even spell out a frame's bytes.
QByteArray randomImage(int size, quint32 seed) {
    QRandomGenerator generator(seed);
    QByteArray image(size, Qt::Uninitialized);
    for (char& b : image) {
        b = char(generator.bounded(256));
    }
    return image;
}

// Couples the simulated RTU with one firmware file. useFile() must come before run(), and a second
// call writes to the same path, which lets a test swap the file during an upgrade. run() passes no
// block size, so it takes the default of the operation.
struct UpgradeRig : SimRig {
    void useFile(const QByteArray& content) {
        file = h86::write(folder.path(), "main.h86", content);
    }
    bool run() { return UpgradeFirmware(op(), file); }
    QString file;
};

// A small valid file: 3 data records at 0x020000.
QByteArray smallFile() {
    return h86::header() + h86::segment(0x2000) +
           h86::dataRecords(QByteArray::fromHex("0102030405060708090A0B0C"), 0, 4);
}
}  // namespace

TEST(UpgradeFirmware, SrecCatImageEndToEnd) {
    const QString srecCat = QStandardPaths::findExecutable(QStringLiteral("srec_cat"));
    if (srecCat.isEmpty()) {
        // GTEST_SKIP leaves the test here, so a computer without the tool reports a skip and not a
        // failure.
        GTEST_SKIP() << "srec_cat (package srecord) is not installed";
    }
    UpgradeRig rig;
    const QByteArray image = randomImage(16 * 1024, 7);
    h86::write(rig.folder.path(), "image.bin", image);
    QProcess srec;
    srec.setWorkingDirectory(rig.folder.path());
    srec.start(srecCat, {"image.bin", "-binary", "-offset", "0x20000", "-o", "image.hex", "-Intel",
                         "--address-length=3", "-Output_Block_Size=16"});
    ASSERT_TRUE(srec.waitForFinished(20000));
    ASSERT_EQ(srec.exitCode(), 0) << srec.readAllStandardError().toStdString();
    QFile hexFile(rig.folder.filePath("image.hex"));
    ASSERT_TRUE(hexFile.open(QIODevice::ReadOnly));
    // A firmware file is a header line with the version, followed by ordinary Intel HEX. The
    // version 0142 given here must come back as the bytes 01 42 at 0x03FFFC.
    rig.useFile(h86::header("0142") + hexFile.readAll());

    EXPECT_TRUE(rig.run());
    EXPECT_EQ(rig.rtu.bytesAt(0x020000, image.size()), image);
    EXPECT_EQ(rig.rtu.byteAt(0x03FFFC), 0x01);
    EXPECT_EQ(rig.rtu.byteAt(0x03FFFD), 0x42);
    EXPECT_EQ(rig.events.stageTexts(), (QStringList{kCheckingFile, kErasingFlash, kTransmittingFile,
                                                    kVerifyingFlash, kComplete}));
    EXPECT_EQ(rig.events.lastStage().colour, Colour::Green);
    EXPECT_EQ(rig.events.attempts, QStringList{"Working"});
    EXPECT_EQ(rig.events.lastProgress(), 1.0);
    // Erases, version, then the records: the version goes before any record.
    const auto requests = rig.requests();
    // After the leading 02 come the length, the command, a three-byte address and the checksum: 03
    // + 01 + 00 + 80 + 00 = 84. The length counts address and data but not the command, so the
    // version frame, with two data bytes, has 05.
    EXPECT_EQ(requests[0], hex("02030100800084"));
    EXPECT_EQ(requests[1], hex("02030102000006"));
    EXPECT_EQ(requests[2], hex("02050303FFFC014249"));
    // The first sixteen bytes of randomImage(16 KiB, 7).
    EXPECT_EQ(requests[3], hex("021303020000BCA02D76C7E1E2FC8A628A787C4D98836F"));
    EXPECT_FALSE(rig.log.isOpen());
    EXPECT_FALSE(rig.log.isOpen());
}

TEST(UpgradeFirmware, RecordAcknowledgedOnItsSecondSend) {
    UpgradeRig rig;
    rig.useFile(smallFile());
    // Fault numbers start at 1 while the requests vector starts at 0, so request 5 is requests[4]
    // and its repeat is requests[5].
    rig.rtu.faults().atRequest[5] = RtuFault::Refusal;  // the second data record
    EXPECT_TRUE(rig.run());
    const auto requests = rig.requests();
    // Two erases, the version, three records of which one is sent twice, then the region size and
    // sum: nine requests and no second attempt.
    ASSERT_EQ(requests.size(), 2u + 1u + 4u + 2u);
    EXPECT_EQ(requests[4], requests[5]);
    EXPECT_EQ(rig.rtu.bytesAt(0x020000, 12), QByteArray::fromHex("0102030405060708090A0B0C"));
    const QStringList log = rig.logLines();
    EXPECT_EQ(log[4 * 3], "tx: 2 7 3 2 0 4 5 6 7 8 2A ");
    EXPECT_EQ(log[5 * 3], "tx: 2 7 3 2 0 4 5 6 7 8 2A ");
}

TEST(UpgradeFirmware, SilentRtuFailsFourAttempts) {
    UpgradeRig rig;
    rig.useFile(smallFile());
    rig.rtu.faults().silentFrom = 1;
    EXPECT_FALSE(rig.run());
    QStringList expected;
    // Both erases are sent once per attempt and each reports its own failure, so kEraseFailed
    // stands twice. Nothing follows them in a failed attempt, which makes 4 x 2 = 8 requests in
    // all.
    for (int i = 0; i < 4; ++i) {
        expected << kCheckingFile << kErasingFlash << kEraseFailed << kEraseFailed
                 << kUpgradeFailed;
    }
    EXPECT_EQ(rig.events.stageTexts(), expected);
    EXPECT_EQ(rig.events.lastStage(), (Status{kUpgradeFailed, Colour::Red}));
    EXPECT_EQ(rig.events.attempts, (QStringList{"Working", "Retry: 1", "Retry: 2", "Retry: 3"}));
    EXPECT_EQ(rig.requests().size(), 8u);
    EXPECT_EQ(rig.events.lastProgress(), 1.0);
    EXPECT_FALSE(rig.log.isOpen());
}

TEST(UpgradeFirmware, FirstEraseRefusedStillSendsTheSecond) {
    UpgradeRig rig;
    rig.useFile(smallFile());
    rig.rtu.faults().atRequest[1] = RtuFault::Refusal;
    EXPECT_TRUE(rig.run());
    const auto requests = rig.requests();
    // The second erase goes out although the first was refused, but the attempt is already lost:
    // the request after it is the first erase of the next attempt, not the version.
    EXPECT_EQ(requests[1], hex("02030102000006"));
    EXPECT_EQ(requests[2], hex("02030100800084"));  // the second attempt
    EXPECT_EQ(rig.events.stageTexts().mid(0, 4),
              (QStringList{kCheckingFile, kErasingFlash, kEraseFailed, kUpgradeFailed}));
    EXPECT_EQ(rig.events.attempts, (QStringList{"Working", "Retry: 1"}));
}

// The file is read once per press: every retry sends what the first attempt checked, though the
// file is rewritten or removed after the first erase.
TEST(UpgradeFirmware, RetriesSendTheFileAsTheFirstAttemptReadIt) {
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "rewritten");
        UpgradeRig rig;
        rig.useFile(smallFile());
        rig.rtu.faults().atRequest[1] = RtuFault::Refusal;  // the first attempt fails
        bool changed = false;
        rig.port.setOnWait([&] {
            // The hook runs at every wait, and std::exchange lets it act only on the first, while
            // the reply to the first erase is awaited. By then the file has been read and checked.
            if (!std::exchange(changed, true)) {
                if (removed) {
                    QFile::remove(rig.file);
                } else {
                    rig.useFile(h86::header("0199") + h86::segment(0x2000) +
                                h86::dataRecords(QByteArray(12, char(0x5A)), 0, 4));
                }
            }
        });
        EXPECT_TRUE(rig.run());
        EXPECT_TRUE(changed);
        EXPECT_EQ(rig.events.attempts, (QStringList{"Working", "Retry: 1"}));
        EXPECT_TRUE(rig.events.warnings.isEmpty());
        // 0140 is the version of the first file. 0199 here, or 5A bytes in the image below, would
        // mean that the retry had read the rewritten file.
        EXPECT_EQ(rig.rtu.bytesAt(0x03FFFC, 2), QByteArray::fromHex("0140"));
        EXPECT_EQ(rig.rtu.bytesAt(0x020000, 12), QByteArray::fromHex("0102030405060708090A0B0C"));
    }
}

TEST(UpgradeFirmware, WrongSignatureEndsEverythingAndSendsNothing) {
    UpgradeRig rig;
    // The record after the header is valid, so the wrong first word is the only reason for the
    // refusal. It ends the job without a retry.
    rig.useFile("brevantor 0140\r\n" + h86::dataRecords("abcd", 0, 4));
    EXPECT_FALSE(rig.run());
    EXPECT_EQ(rig.events.warnings, QStringList{kWrongFileType});
    EXPECT_TRUE(rig.requests().empty());
    EXPECT_EQ(rig.events.stageTexts(), (QStringList{kCheckingFile, kUpgradeFailed}));
    EXPECT_EQ(rig.events.lastStage().colour, Colour::Red);
    EXPECT_EQ(rig.events.lastProgress(), 1.0);
    EXPECT_TRUE(rig.logLines().isEmpty());
}

// A file that cannot be sent whole is refused before the first erase.
TEST(UpgradeFirmware, BadFilesSendNothing) {
    const std::vector<std::pair<QByteArray, QString>> cases{
        {smallFile() + ":04001000GG\r\n", "Line 6"},
        {h86::header() + ":0400\r\n", "Line 2"},
        {h86::header(), "no record line"},
        {h86::header("01X0") + h86::dataRecords("abcd", 0, 4), "Line 1"},
        {h86::header() + h86::record(0, 0, QByteArray(253, 'x')), "253"},
        {h86::header() + "\r\n" + h86::dataRecords("abcd", 0, 4), "Line 2"},
    };
    for (const auto& [content, named] : cases) {
        UpgradeRig rig;
        rig.useFile(content);
        EXPECT_FALSE(rig.run());
        EXPECT_TRUE(rig.requests().empty()) << named.toStdString();
        ASSERT_EQ(rig.events.warnings.size(), 1);
        EXPECT_TRUE(rig.events.warnings.first().contains(named))
            << rig.events.warnings.first().toStdString();
        EXPECT_EQ(rig.events.lastStage(), (Status{kUpgradeFailed, Colour::Red}));
        EXPECT_FALSE(rig.log.isOpen());
    }
}

TEST(UpgradeFirmware, MissingFileSendsNothing) {
    UpgradeRig rig;
    rig.file = rig.folder.filePath("absent.h86");
    EXPECT_FALSE(rig.run());
    EXPECT_TRUE(rig.requests().empty());
    EXPECT_EQ(rig.events.warnings.size(), 1);
}

// Checks the rounding at its edges. For 6 records 189993 / 6 = 31665.5 goes to the even 31666; for
// 126666 records 63333 / 126666 is exactly 0.5 and goes to 0, while one record fewer lies just
// above a half and gives 1.
TEST(UpgradeFirmware, ProgressStep) {
    struct Case {
        long records;
        long step;
    };
    // (189999 - N) / N to the nearest, half to even; small files are fine in wide arithmetic.
    const std::vector<Case> cases{{6, 31666}, {1000, 189}, {1, 189998}, {5, 37999},
                                  {4, 47499}, {189999, 0}, {126666, 0}, {126665, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(progressStep(c.records, float(1 + c.records)), c.step) << c.records;
    }
}

TEST(UpgradeFirmware, ProgressBarWithAThousandLines) {
    UpgradeRig rig;
    // The segment record counts as a record line too, so 1 + 999 lines make the 1000 on which the
    // step depends.
    QByteArray content = h86::header() + h86::segment(0x2000);
    content += h86::dataRecords(randomImage(999 * 4, 3), 0, 4);
    rig.useFile(content);
    EXPECT_TRUE(rig.run());
    const auto& values = rig.events.fractions;
    ASSERT_GE(values.size(), 3u);
    EXPECT_EQ(values[0], 1 / 200000.0);
    EXPECT_EQ(values[1], 1001 / 200000.0);
    // The bar stands at 1001 before the first record, and each of the 1000 lines adds the step of
    // 189: 1001 + 189000 = 190001. What remains up to 200000 is filled when the upgrade ends.
    EXPECT_EQ(values[1 + 1000], 190001 / 200000.0);
    EXPECT_EQ(values.back(), 1.0);
}

// Few lines mean large steps. With one line the step is 189998, so the value after the first
// record is 1001 + 189998 = 190999 of 200000, still within the bar.
TEST(UpgradeFirmware, SmallFilesUpgrade) {
    for (int lines = 1; lines <= 5; ++lines) {
        UpgradeRig rig;
        // No segment record is needed here: the upper address starts at 0, and offset 0x8000 is
        // then the first byte that may be written.
        rig.useFile(h86::header() + h86::dataRecords(randomImage(lines * 8, lines), 0x8000, 8));
        EXPECT_TRUE(rig.run()) << lines;
        EXPECT_LE(rig.events.fractions[2], 1.0) << lines;
    }
}

TEST(UpgradeFirmware, EndOfFileRecordDoesNotEndTheFile) {
    UpgradeRig rig;
    // The segment stays in force across the end-of-file record, so "cd" lands right behind "ab".
    // The type 03 record is sent as data at its own offset, 0x10, like a record of type 00.
    rig.useFile(h86::header() + h86::segment(0x2000) + h86::record(0, 0, "ab") + h86::endOfFile() +
                h86::record(0, 2, "cd") + h86::record(3, 0x10, "\x01\x02\x03\x04"));
    EXPECT_TRUE(rig.run());
    EXPECT_EQ(rig.rtu.bytesAt(0x020000, 4), QByteArray("abcd"));
    EXPECT_EQ(rig.rtu.bytesAt(0x020010, 4), QByteArray("\x01\x02\x03\x04"));
}

// Each attempt reads the file from its first line, so data before the first segment record
// goes to upper address 0 in every attempt.
TEST(UpgradeFirmware, UpperAddressStartsAtZeroInEveryAttempt) {
    UpgradeRig rig;
    rig.useFile(h86::header() + h86::record(0, 0x9000, "xy") + h86::segment(0x2000) +
                h86::record(0, 0, "zz"));
    // An attempt takes seven requests here: two erases, the version, two records, the region size
    // and the region sum. The segment record sends none. Refusing the seventh makes the whole file
    // go out again.
    rig.rtu.faults().atRequest[7] = RtuFault::Refusal;  // the region sum of attempt 1
    EXPECT_TRUE(rig.run());
    const auto requests = rig.requests();
    ASSERT_EQ(requests.size(), 14u);
    // The address bytes 00 90 00 show upper address 0. If the segment of the first attempt were
    // kept, requests[10], the same record in the second attempt, would carry 02 90 00.
    EXPECT_EQ(requests[3], hex("020503009000787989"));
    EXPECT_EQ(requests[10], hex("020503009000787989"));
    EXPECT_EQ(rig.rtu.bytesAt(0x009000, 2), QByteArray("xy"));
}

// A region-sum reply that never comes must not pass for agreement.
TEST(UpgradeFirmware, NoReplyToTheRegionChecksFailsTheAttempt) {
    // Two erases, the version and two records are requests 1 to 5, so silence starts at the region
    // size (6) or the region sum (7). It lasts through the retries, so no later attempt can
    // complete either.
    for (int k : {6, 7}) {
        UpgradeRig rig;
        rig.useFile(h86::header() + h86::record(0, 0x8000, "ab") + h86::record(0, 0x8002, "cd"));
        rig.rtu.faults().silentFrom = k;
        EXPECT_FALSE(rig.run());
        EXPECT_NE(rig.events.stageTexts(), QStringList{});
        EXPECT_FALSE(rig.events.stageTexts().contains(kComplete)) << k;
    }
}

TEST(UpgradeFirmware, VersionNotAcknowledgedAfterThreeSendsFailsTheAttempt) {
    UpgradeRig rig;
    rig.useFile(smallFile());
    // The version is request 3, and its two repeats are 4 and 5. With all three refused the
    // attempt ends, and request 6 is the first erase of the next one.
    for (int k : {3, 4, 5}) {
        rig.rtu.faults().atRequest[k] = RtuFault::Refusal;
    }
    EXPECT_TRUE(rig.run());
    const auto requests = rig.requests();
    EXPECT_EQ(requests[5], hex("02030100800084"));  // nothing sent after the version
    EXPECT_EQ(rig.events.attempts, (QStringList{"Working", "Retry: 1"}));
}

namespace {
struct UnsafeCase {
    const char* name;
    QByteArray content;
    QStringList named;  // parts of the one warning
};

// GoogleTest finds this function by the type of its argument and uses it to print a parameter.
// Without it a failure would dump the struct as raw bytes.
void PrintTo(const UnsafeCase& c, std::ostream* os) {
    *os << c.name;
}

// The content is taken by value, so the caller's bytes keep their line ends.
QByteArray withLineFeeds(QByteArray content) {
    return content.replace("\r\n", "\n");
}

// The firmware sectors from 0x020000 to the end of flash, 128 KiB over the version word.
QByteArray overTheVersionWord() {
    const QByteArray image = randomImage(0x20000, 9);
    return h86::header() + h86::segment(0x2000) + h86::dataRecords(image.first(0x10000), 0, 16) +
           h86::segment(0x3000) + h86::dataRecords(image.sliced(0x10000), 0, 16);
}

// As `objcopy -I binary -O ihex --change-addresses 0x2F800` makes it from a 4 KiB binary: the
// start-address record at its end is sent as data at offset 0 of segment 3000, over the image.
QByteArray objcopyWithStartAddress() {
    const QByteArray image = randomImage(0x1000, 11);
    return h86::header() + h86::segment(0x2000) + h86::dataRecords(image.first(0x800), 0xF800, 16) +
           h86::segment(0x3000) + h86::dataRecords(image.sliced(0x800), 0, 16) +
           ":040000032000F800E1\r\n" + h86::endOfFile();
}

QByteArray flippedBit() {
    QByteArray content = smallFile();
    // Nine characters precede the data: the colon, two digits of length, four of offset and two of
    // type. Flipping the lowest bit turns the digit 0 into 1, so the byte 01 becomes 11. The line
    // is still well-formed hex, and just its checksum gives the change away.
    const qsizetype at = content.indexOf(":04000000") + 9;  // the first data digit
    content[at] = char(content[at] ^ 0x01);
    return content;
}

// The range ends at 0x03FFFB because the version word starts at 0x03FFFC; it is sent in its own
// frame from the header and may not come from a record.
const QString kRange = QStringLiteral("outside 0x008000 to 0x03FFFB");

class UnsafeFiles : public testing::TestWithParam<UnsafeCase> {};
}  // namespace

// Nothing reaches the RTU: one warning names the line and what is wrong, no attempt starts.
TEST_P(UnsafeFiles, AreRefusedBeforeAnyFrame) {
    const UnsafeCase& c = GetParam();
    UpgradeRig rig;
    rig.useFile(c.content);
    EXPECT_FALSE(rig.run());
    EXPECT_TRUE(rig.requests().empty());
    // Looks at the raw bytes given to the port as well as the parsed requests, so even a partial
    // frame would be noticed.
    EXPECT_TRUE(rig.port.written().isEmpty());
    ASSERT_EQ(rig.events.warnings.size(), 1);
    for (const QString& part : c.named) {
        EXPECT_TRUE(rig.events.warnings.first().contains(part))
            << rig.events.warnings.first().toStdString() << "\nlacks: " << part.toStdString();
    }
    EXPECT_EQ(rig.events.stageTexts(), (QStringList{kCheckingFile, kUpgradeFailed}));
    EXPECT_EQ(rig.events.lastStage().colour, Colour::Red);
    EXPECT_EQ(rig.events.lastProgress(), 1.0);
    // The check comes before the first attempt is announced, so not even "Working" appears.
    EXPECT_TRUE(rig.events.attempts.isEmpty());
    EXPECT_TRUE(rig.logLines().isEmpty());
    EXPECT_FALSE(rig.log.isOpen());
}

INSTANTIATE_TEST_SUITE_P(
    UpgradeFirmware, UnsafeFiles,
    testing::Values(
        UnsafeCase{"ZerosOnTheMacAddressBeforeAGoodImage",
                   h86::header() + h86::record(0, 0x5FF0, QByteArray(8, '\0')) +
                       smallFile().sliced(h86::header().size()),
                   {"Line 2: ", "writes 0x005FF0 to 0x005FF7", kRange}},
        UnsafeCase{"BootSector",
                   smallFile() + h86::segment(0) + h86::record(0, 0x0100, "\x12\x34"),
                   {"Line 7: ", "writes 0x000100 to 0x000101", kRange}},
        UnsafeCase{"OverTheVersionWord",
                   overTheVersionWord(),
                   {"Line 8195: ", "writes 0x03FFF0 to 0x03FFFF", kRange}},
        UnsafeCase{"PastTheEndOfFlash",
                   h86::header() + h86::segment(0x4000) + h86::record(0, 0, "a"),
                   {"Line 3: ", "writes 0x040000 to 0x040000", kRange}},
        UnsafeCase{"JustBelowTheRegion",
                   h86::header() + h86::record(0, 0x7FFF, "a"),
                   {"Line 2: ", "0x007FFF to 0x007FFF", kRange}},
        UnsafeCase{"AcrossTheRegionStart",
                   h86::header() + h86::record(0, 0x7FFF, "ab"),
                   {"Line 2: ", "0x007FFF to 0x008000", kRange}},
        UnsafeCase{"OnTheVersionWord",
                   h86::header() + h86::segment(0x3000) + h86::record(0, 0xFFFC, "ab"),
                   {"Line 3: ", "0x03FFFC to 0x03FFFD", kRange}},
        UnsafeCase{"AcrossTheRegionEnd",
                   h86::header() + h86::segment(0x3000) + h86::record(0, 0xFFFB, "ab"),
                   {"Line 3: ", "0x03FFFB to 0x03FFFC", kRange}},
        UnsafeCase{"EmptyRecordOutside",
                   smallFile() + h86::segment(0) + h86::record(0, 0, {}),
                   {"Line 7: ", "is addressed to 0x000000", kRange}},
        UnsafeCase{"StartAddressOutside",
                   h86::header() + ":040000032000F800E1\r\n",
                   {"Line 2: ", "0x000000 to 0x000003", kRange, "start-address record (type 03)"}},
        UnsafeCase{"ObjcopyStartAddressOverItsData",
                   objcopyWithStartAddress(),
                   {"Line 260: ", "line 132 writes 0x030000 already", "written twice",
                    "Line 260 is a start-address record (type 03)"}},
        UnsafeCase{"SameAddressTwice",
                   smallFile() + h86::record(0, 0x0006, "xyz") + h86::endOfFile(),
                   {"Line 6: ", "writes 0x020006 to 0x020008", "line 4 writes 0x020006 already"}},
        UnsafeCase{"OneDataBitFlipped", flippedBit(), {"Line 3: ", "corrupted"}},
        UnsafeCase{"WrongChecksumWithLineFeeds",
                   withLineFeeds(smallFile()).replace("01020304", "01020305"),
                   {"Line 3: ", "checksum"}}),
    [](const testing::TestParamInfo<UnsafeCase>& info) { return std::string(info.param.name); });

namespace {
// A file that must be accepted, with the address and the bytes that flash must hold after the
// upgrade.
struct ValidCase {
    const char* name;
    QByteArray content;
    std::uint32_t address;
    QByteArray image;
};

void PrintTo(const ValidCase& c, std::ostream* os) {
    *os << c.name;
}

// 3000 is a multiple of neither 16 nor 32, so the last record of each file is shorter than the
// others: 8 bytes or 24.
const QByteArray kImage = randomImage(3000, 21);

// Records of `size` bytes covering `image` from `address` on, with a segment record wherever
// the upper address byte changes, as srec_cat writes them.
QByteArray imageFile(std::uint32_t address, const QByteArray& image, int size) {
    QByteArray content = h86::header("0143");
    // -1 matches no upper address, so the first record always gets a segment line before it, even
    // for upper address 0.
    int upper = -1;
    for (qsizetype at = 0; at < image.size(); at += size) {
        const std::uint32_t where = address + std::uint32_t(at);
        if (int(where >> 16) != upper) {
            upper = int(where >> 16);
            // A segment value counts units of 16 bytes, so upper address 2 becomes 2 << 12 =
            // 0x2000.
            content += h86::segment(std::uint16_t(upper << 12));
        }
        // The offset is the low 16 bits of the address. A record is not split at a 64 KiB
        // boundary, so address and size must be chosen such that a record starts there: from
        // 0x01FA00 the boundary is 0x600 bytes away, which is 48 records of 32. mid() shortens the
        // last record by itself.
        content += h86::record(0, std::uint16_t(where), image.mid(at, size));
    }
    return content + h86::endOfFile();
}

class ValidFiles : public testing::TestWithParam<ValidCase> {};
}  // namespace

TEST_P(ValidFiles, StillFlash) {
    const ValidCase& c = GetParam();
    UpgradeRig rig;
    rig.useFile(c.content);
    EXPECT_TRUE(rig.run());
    EXPECT_TRUE(rig.events.warnings.isEmpty()) << rig.events.warnings.join('\n').toStdString();
    EXPECT_TRUE(rig.events.failures.isEmpty());
    EXPECT_EQ(rig.rtu.bytesAt(c.address, int(c.image.size())), c.image);
    // The version differs from the 0140 that header() gives by default, so this shows that the
    // word came from this file's first line.
    EXPECT_EQ(rig.rtu.bytesAt(rtu::kMainVersion, 2), QByteArray::fromHex("0143"));
    EXPECT_EQ(rig.events.lastStage(), (Status{kComplete, Colour::Green}));
}

// These are the accepted neighbours of the refused files. The image from 0x01FA00 ends at 0x0205B7
// and so needs two segment records. The one that starts 3000 bytes below 0x03FFFC ends at
// 0x03FFFB, the last address allowed to a record.
INSTANTIATE_TEST_SUITE_P(
    UpgradeFirmware, ValidFiles,
    testing::Values(
        ValidCase{"SixteenByteRecords", imageFile(0x020000, kImage, 16), 0x020000, kImage},
        ValidCase{"ThirtyTwoByteRecordsWithLineFeeds",
                  withLineFeeds(imageFile(0x020000, kImage, 32)), 0x020000, kImage},
        ValidCase{"AcrossASegmentBoundary", imageFile(0x01FA00, kImage, 32), 0x01FA00, kImage},
        ValidCase{"FromTheFirstByteOfTheRegion", imageFile(0x008000, kImage, 16), 0x008000, kImage},
        ValidCase{"UpToTheLastByteBeforeTheVersionWord",
                  withLineFeeds(imageFile(0x03FFFC - 3000, kImage, 16)), 0x03FFFC - 3000, kImage}),
    [](const testing::TestParamInfo<ValidCase>& info) { return std::string(info.param.name); });

namespace {
struct ReasonCase {
    const char* name;
    std::map<int, RtuFault> faults;  // by request: erases 1-2, version 3, records 4-6, 7, 8
    QString reason;
};

void PrintTo(const ReasonCase& c, std::ostream* os) {
    *os << c.name;
}

class FailureReasons : public testing::TestWithParam<ReasonCase> {};
}  // namespace

// The first attempt fails as the case says and the second completes.
TEST_P(FailureReasons, OneForTheFailedAttempt) {
    const ReasonCase& c = GetParam();
    UpgradeRig rig;
    rig.useFile(smallFile());
    // Requests are counted across attempts. The faults are therefore used up in the first attempt,
    // and the second meets an RTU that answers normally.
    rig.rtu.faults().atRequest = c.faults;
    EXPECT_TRUE(rig.run());
    EXPECT_EQ(rig.events.failures, QStringList{c.reason});
    // The order list mixes stages and reasons as they arrived, so the reason can be required
    // directly behind the failed stage.
    const qsizetype failed = rig.events.order.indexOf(QStringLiteral("status ") + kUpgradeFailed);
    ASSERT_GE(failed, 0);
    EXPECT_EQ(rig.events.order.value(failed + 1), QStringLiteral("reason ") + c.reason);
    EXPECT_EQ(rig.events.attempts, (QStringList{"Working", "Retry: 1"}));
    EXPECT_TRUE(rig.events.warnings.isEmpty());
}

// A repeated send takes the next request number, so three faults in a row hit one and the same
// frame: 3 to 5 are the version, 5 to 7 the second record. The same fault reads differently by
// request: a wrong first byte counts as a refusal for a record but as an invalid reply for the
// region size, and a refusal of the region sum is reported as sums that differ.
INSTANTIATE_TEST_SUITE_P(
    UpgradeFirmware, FailureReasons,
    testing::Values(
        ReasonCase{"FirstEraseRefused",
                   {{1, RtuFault::Refusal}},
                   "The RTU refused to erase the sector at 0x008000."},
        ReasonCase{"BothErasesFailed",
                   {{1, RtuFault::NoReply}, {2, RtuFault::Refusal}},
                   "The RTU did not answer the erase of the sector at 0x008000. The RTU refused "
                   "to erase the sector at 0x020000."},
        ReasonCase{"VersionRefusedThreeTimes",
                   {{3, RtuFault::Refusal}, {4, RtuFault::Refusal}, {5, RtuFault::Refusal}},
                   "The RTU refused all 3 sends of the version word at 0x03FFFC."},
        ReasonCase{"RecordUnansweredThreeTimes",
                   {{5, RtuFault::NoReply}, {6, RtuFault::NoReply}, {7, RtuFault::NoReply}},
                   "Line 4: the RTU did not answer any of the 3 sends of the record at 0x020004."},
        ReasonCase{"RecordRefusedAndUnanswered",
                   {{4, RtuFault::Refusal}, {5, RtuFault::NoReply}, {6, RtuFault::WrongFirstByte}},
                   "Line 3: the RTU refused 2 and did not answer 1 of the 3 sends of the record "
                   "at 0x020000."},
        ReasonCase{"NoReplyToTheRegionSize", {{7, RtuFault::NoReply}}, kRegionSizeNotAnswered},
        ReasonCase{"RegionSizeReplyNotValid", {{7, RtuFault::WrongFirstByte}}, kRegionSizeNotValid},
        ReasonCase{"NoReplyToTheRegionSum", {{8, RtuFault::NoReply}}, kRegionSumNotAnswered},
        ReasonCase{"RegionSumsDiffer", {{8, RtuFault::Refusal}}, kRegionSumsDiffer}),
    [](const testing::TestParamInfo<ReasonCase>& info) { return std::string(info.param.name); });

// Refusals (the RTU's negative reply), unexpected replies and silence are told apart.
TEST(UpgradeFirmware, ReasonsTellRefusalUnexpectedReplyAndSilenceApart) {
    using Verdict = rtu::Status;
    // The three numbers of a tally are refused, unexpected and unanswered sends, in that order.
    // The text leaves out kinds with a count of 0, and says "all" or "any" when a single kind
    // makes up the whole.
    struct Case {
        SendTally sends;
        const char* reason;
    };
    const Case cases[] = {
        {{3, 0, 0}, "The RTU refused all 3 sends of the version word at 0x03FFFC."},
        {{0, 0, 3}, "The RTU did not answer any of the 3 sends of the version word at 0x03FFFC."},
        {{0, 3, 0},
         "The RTU gave an unexpected reply to all 3 sends of the version word at 0x03FFFC."},
        {{2, 0, 1},
         "The RTU refused 2 and did not answer 1 of the 3 sends of the version word at 0x03FFFC."},
        {{1, 2, 0},
         "The RTU refused 1 and gave an unexpected reply to 2 of the 3 sends of the version word "
         "at 0x03FFFC."},
        {{1, 1, 1},
         "The RTU refused 1, gave an unexpected reply to 1 and did not answer 1 of the 3 sends of "
         "the version word at 0x03FFFC."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(versionNotAcknowledged(c.sends), QString::fromLatin1(c.reason));
    }
    SendTally tally;
    // Four verdicts are counted, so the text must say "of the 4 sends": the total is the sum of
    // the tally and not a fixed 3.
    for (Verdict v : {Verdict::Refused, Verdict::Unexpected, Verdict::NoReply, Verdict::NoReply}) {
        tally.count(v);
    }
    EXPECT_EQ(recordNotAcknowledged(7, 0x020010, tally),
              QStringLiteral("Line 7: the RTU refused 1, gave an unexpected reply to 1 and did not "
                             "answer 2 of the 4 sends of the record at 0x020010."));
    // An erase is sent once per attempt, so its reason takes one verdict where the others take a
    // tally.
    EXPECT_EQ(eraseNotAcknowledged(0x008000, Verdict::Refused),
              QStringLiteral("The RTU refused to erase the sector at 0x008000."));
    EXPECT_EQ(eraseNotAcknowledged(0x020000, Verdict::Unexpected),
              QStringLiteral("The RTU gave an unexpected reply to the erase of the sector at "
                             "0x020000."));
    EXPECT_EQ(eraseNotAcknowledged(0x020000, Verdict::NoReply),
              QStringLiteral("The RTU did not answer the erase of the sector at 0x020000."));
}

// The device is lost during request k: the port's own text once, then nothing more is sent.
TEST(UpgradeFirmware, LostPortEndsTheUpgradeAtOnce) {
    // The numbers pick one request of each kind from an attempt with smallFile(): the first erase,
    // the version, the second record, the region size and the region sum.
    for (std::size_t k : {1u, 3u, 5u, 7u, 8u}) {
        SCOPED_TRACE(testing::Message() << "lost during request " << k);
        UpgradeRig rig;
        rig.port.closeOnLoss();
        rig.useFile(smallFile());
        rig.port.setOnWait([&] {
            // The port goes away while the reply to request k is awaited. The count must then stay
            // at k: neither a repeat of the frame nor a new attempt may follow.
            if (rig.requests().size() == k) {
                rig.port.unplug();
            }
        });
        EXPECT_FALSE(UpgradeFirmware(rig.op(), rig.file));
        EXPECT_EQ(rig.requests().size(), k);
        EXPECT_EQ(rig.events.warnings, QStringList{"The device was removed"});
        EXPECT_EQ(rig.events.lastStage(), (Status{kUpgradeFailed, Colour::Red}));
        EXPECT_EQ(rig.events.stageTexts().count(kUpgradeFailed), 1);
        EXPECT_FALSE(rig.events.stageTexts().contains(kEraseFailed));
        EXPECT_EQ(rig.events.attempts, QStringList{"Working"});
        // The warning already tells the cause, so no reason is added for the failed attempt.
        EXPECT_TRUE(rig.events.failures.isEmpty());
        EXPECT_EQ(rig.events.lastProgress(), 1.0);
        EXPECT_FALSE(rig.log.isOpen());
        EXPECT_FALSE(rig.log.isOpen());
    }
}

namespace {
struct BlockCase {
    const char* name;
    // The most data bytes that joined records may put into one frame; a single record may exceed
    // it.
    int blockSize;
    QByteArray records;  // after the header
    // The data frames after the erases and the version frame. kBlockImage counts up from 00,
    // so each checksum (length + command + address + data, mod 256) is easy to check by hand.
    std::vector<QByteArray> frames;
};

void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

const QByteArray kBlockImage = QByteArray::fromHex(
    "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
    "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F");

class BlockSizes : public testing::TestWithParam<BlockCase> {};
}  // namespace

TEST_P(BlockSizes, JoinRecordsThatFollowOneAnother) {
    const BlockCase& c = GetParam();
    UpgradeRig rig;
    rig.useFile(h86::header() + c.records);
    EXPECT_TRUE(UpgradeFirmware(rig.op(), rig.file, c.blockSize));
    std::vector<QByteArray> expected{hex("02030100800084"), hex("02030102000006"),
                                     hex("02050303FFFC014047")};
    expected.insert(expected.end(), c.frames.begin(), c.frames.end());
    auto requests = rig.requests();
    // Checked before the resize, which cuts off the two region requests so that the rest can be
    // compared as a whole.
    ASSERT_EQ(requests.size(), expected.size() + 2);  // and the region size and sum
    requests.resize(expected.size());
    EXPECT_EQ(requests, expected);

    // The bar moves per record line, whatever the frames: as in a run with one frame per record.
    UpgradeRig plain;
    // The same records without joining serve as the yardstick for the progress values.
    plain.useFile(h86::header() + c.records);
    EXPECT_TRUE(plain.run());
    EXPECT_EQ(rig.events.fractions, plain.events.fractions);
}

// Records join while their addresses follow on and the sum stays within the block size. With 40,
// two records of 16 make 32, and the next 32 would pass the limit. A record of 32 with a block
// size of 16 is sent whole, not split. A gap, a segment record or an end-of-file record closes the
// frame, even where the addresses run on, as from 0x02FFFF to 0x030000. The checksum for all 64
// bytes is 43 + 03 + 02 + E0 = 128, of which 28 is kept.
INSTANTIATE_TEST_SUITE_P(
    UpgradeFirmware, BlockSizes,
    testing::Values(BlockCase{"WithoutABlockSizeEveryRecordHasItsFrame",
                              kOneFramePerRecord,
                              h86::segment(0x2000) + h86::dataRecords(kBlockImage.left(48), 0, 16),
                              {frameAround("021303020000", kBlockImage.mid(0, 16), "90"),
                               frameAround("021303020010", kBlockImage.mid(16, 16), "A0"),
                               frameAround("021303020020", kBlockImage.mid(32, 16), "B0")}},
                    BlockCase{"AllInOneFrame",
                              252,
                              h86::segment(0x2000) + h86::dataRecords(kBlockImage, 0, 16),
                              {frameAround("024303020000", kBlockImage, "28")}},
                    BlockCase{"LimitReached",
                              48,
                              h86::segment(0x2000) + h86::dataRecords(kBlockImage, 0, 16),
                              {frameAround("023303020000", kBlockImage.left(48), "A0"),
                               frameAround("021303020030", kBlockImage.mid(48), "C0")}},
                    BlockCase{"ARecordThatWouldPassTheLimitStartsTheNextFrame",
                              40,
                              h86::segment(0x2000) + h86::record(0, 0, kBlockImage.left(16)) +
                                  h86::record(0, 0x10, kBlockImage.mid(16, 16)) +
                                  h86::record(0, 0x20, kBlockImage.mid(32, 32)),
                              {frameAround("022303020000", kBlockImage.left(32), "18"),
                               frameAround("022303020020", kBlockImage.mid(32), "38")}},
                    BlockCase{"ARecordLargerThanTheBlockGoesAlone",
                              16,
                              h86::segment(0x2000) + h86::dataRecords(kBlockImage, 0, 32),
                              {frameAround("022303020000", kBlockImage.left(32), "18"),
                               frameAround("022303020020", kBlockImage.mid(32), "38")}},
                    BlockCase{"Gap",
                              252,
                              h86::segment(0x2000) + h86::dataRecords(kBlockImage.left(32), 0, 16) +
                                  h86::dataRecords(kBlockImage.mid(32), 0x40, 16),
                              {frameAround("022303020000", kBlockImage.left(32), "18"),
                               frameAround("022303020040", kBlockImage.mid(32), "58")}},
                    BlockCase{
                        "SegmentChange",
                        252,
                        h86::segment(0x2000) + h86::dataRecords(kBlockImage.left(32), 0xFFE0, 16) +
                            h86::segment(0x3000) + h86::dataRecords(kBlockImage.mid(32), 0, 16),
                        {frameAround("02230302FFE0", kBlockImage.left(32), "F7"),
                         frameAround("022303030000", kBlockImage.mid(32), "19")}},
                    BlockCase{"EndOfFileRecordBetween",
                              252,
                              h86::segment(0x2000) + h86::record(0, 0, kBlockImage.left(16)) +
                                  h86::endOfFile() + h86::record(0, 0x10, kBlockImage.mid(16, 16)),
                              {frameAround("021303020000", kBlockImage.left(16), "90"),
                               frameAround("021303020010", kBlockImage.mid(16, 16), "A0")}}),
    [](const testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// A joined frame gets the tries of one record; its refusal names the lines it carried.
TEST(UpgradeFirmware, RefusedJoinedFrameNamesItsFirstRecord) {
    UpgradeRig rig;
    rig.useFile(h86::header() + h86::segment(0x2000) + h86::dataRecords(kBlockImage, 0, 16));
    // Erases 1-2, version 3, frames 4 (48 bytes, lines 3 to 5) and 5.
    rig.rtu.faults().atRequest = {
        {4, RtuFault::Refusal}, {5, RtuFault::Refusal}, {6, RtuFault::NoReply}};
    EXPECT_TRUE(UpgradeFirmware(rig.op(), rig.file, 48));
    EXPECT_EQ(rig.events.failures,
              QStringList{"Lines 3 to 5: the RTU refused 2 and did not answer 1 of the 3 sends of "
                          "the 48 bytes of these records at 0x020000 in one frame."});
    EXPECT_EQ(rig.rtu.bytesAt(0x020000, kBlockImage.size()), kBlockImage);
    const auto requests = rig.requests();
    // The first attempt stops after two erases, the version and three sends of one frame, which is
    // 6. The second needs two erases, the version, two frames and the two region requests, which
    // is 7.
    ASSERT_EQ(requests.size(), 6u + 7u);
    EXPECT_EQ(requests[3], frameAround("023303020000", kBlockImage.left(48), "A0"));
    EXPECT_EQ(requests[5], requests[3]);
}

TEST(UpgradeFirmware, BlockSizeText) {
    // The limits are 16 and 252, both included, and 15 and 253 are the nearest values refused. 252
    // data bytes and three address bytes make 255, the largest length one byte can hold. Spaces
    // around the number are ignored, but a suffix makes it invalid.
    const std::vector<std::pair<const char*, std::optional<int>>> cases{{"16", 16},
                                                                        {"252", 252},
                                                                        {" 128 ", 128},
                                                                        {"15", std::nullopt},
                                                                        {"253", std::nullopt},
                                                                        {"0", std::nullopt},
                                                                        {"-20", std::nullopt},
                                                                        {"64k", std::nullopt},
                                                                        {"", std::nullopt}};
    for (const auto& [text, size] : cases) {
        EXPECT_EQ(parseBlockSize(QString::fromLatin1(text)), size) << text;
    }
}

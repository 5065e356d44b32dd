/*
 * Exercises the reader of upgrade files, from single lines of text up to files made by external
 * tools. Tables of accepted and rejected texts go through parseUpgradeText and fix the record
 * fields, the line numbers and the wording of problems. The UpgradeFileOnDisk tests write real
 * files into a temporary folder and go through readUpgradeFile, which adds refusals for the path,
 * the kind of file and its size. The last part runs documented shell recipes with srec_cat and
 * objcopy and checks that the result carries the binary unchanged or is refused.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

#include "image/UpgradeFile.h"
#include "rtu/RtuProtocol.h"
#include "testsupport/H86.h"
#include "testsupport/ReadPermission.h"

using namespace image;
using Kind = Record::Kind;

namespace {

// What one line of the file should parse to. Fields that mean nothing for a kind are filled with 0
// in the tables and are not compared.
struct Expected {
    Kind kind;
    int line;
    std::uint8_t type, offsetHigh, offsetLow, upperAddress;
    // Lower case, because it is compared with the output of QByteArray::toHex. Segment and
    // end-of-file records are expected to carry no data, even where the line has data bytes.
    QByteArray dataHex;
    // The segment in force times 0x10000 plus the offset: segment 1 and offset 0xFFFF give
    // 0x01FFFF.
    std::uint32_t address = 0;  // of a data record
};

struct AcceptCase {
    const char* name;
    QByteArray content;
    std::uint8_t version1, version2;
    std::vector<Expected> records;
};

void PrintTo(const AcceptCase& c, std::ostream* os) {
    *os << c.name;
}

// Pads to 100000 bytes in total, start included, with no line end.
QByteArray longLine(const QByteArray& start, char fill) {
    return start + QByteArray(100000 - start.size(), fill);
}

// At 0x008000, with its checksum.
QByteArray dataRecord(int byteCount) {
    // The sum covers the count, the offset's high byte 0x80 and the 0x55 bytes; the offset's low
    // byte and the type are zero. For 252 bytes it is 21800 = 0x5528, so the checksum is 0x100 -
    // 0x28 = D8.
    const unsigned sum = unsigned(byteCount) + 0x80 + 0x55 * unsigned(byteCount);
    // The count must stay below 256 to fit its two digits, since rightJustified pads but does not
    // cut. The outer mask turns 0x100 into 00 when the low byte of the sum is zero; without it the
    // checksum would have three digits.
    return QByteArray(":") + QByteArray::number(byteCount, 16).rightJustified(2, '0').toUpper() +
           "800000" + QByteArray(byteCount * 2, '5') +
           QByteArray::number((0x100 - (sum & 0xFF)) & 0xFF, 16).rightJustified(2, '0').toUpper();
}

// The version is the last four characters of the line, here 01 and 40. The text between the
// signature and those digits is free, so V1.40 plays no part in the result.
const QByteArray kHeader = "BREVANTOR V1.40 0140\r\n";

class Accepted : public testing::TestWithParam<AcceptCase> {};

// Each line after the header must give one record in file order, whatever its kind. The size is
// asserted first because the loop indexes both lists with the same number.
TEST_P(Accepted, YieldsOneRecordPerLine) {
    const AcceptCase& c = GetParam();
    const ParsedFile result = parseUpgradeText(c.content);
    ASSERT_EQ(result.status, ParseStatus::Ok) << result.problem.toStdString();
    EXPECT_EQ(result.image.version1, c.version1);
    EXPECT_EQ(result.image.version2, c.version2);
    ASSERT_EQ(result.image.records.size(), c.records.size());
    for (std::size_t i = 0; i < c.records.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "record " << i);
        const Record& got = result.image.records[i];
        const Expected& want = c.records[i];
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(got.line, want.line);
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.offsetHigh, want.offsetHigh);
        EXPECT_EQ(got.offsetLow, want.offsetLow);
        // In the tables a data record has 0 here even when an earlier segment record is in force,
        // so the field is compared for segment records alone; for data the address shows the
        // segment's effect.
        if (want.kind == Kind::Segment) {
            EXPECT_EQ(got.upperAddress, want.upperAddress);
        }
        if (want.kind == Kind::Data) {
            EXPECT_EQ(got.address, want.address);
        }
        EXPECT_EQ(got.data.toHex(), want.dataHex);
    }
}

// In ":020000022FFFCE" the first digit of 2FFF sets the upper address to 2, while all the bytes
// enter the checksum: 02 + 02 + 2F + FF = 0x132, and 0x100 - 0x32 = CE. The next line's 0F00 sets
// it back to 0, so the data that follows lands at 0x008000. A type other than 01 or 02 counts as
// data here, such as 7F, and records behind an end-of-file record are still read. The first
// character of a record line may be anything, so X passes in place of the colon.
INSTANTIATE_TEST_SUITE_P(
    UpgradeFile, Accepted,
    testing::Values(AcceptCase{"SignatureFollowedDirectlyByVersion",
                               "BREVANTOR0140\r\n:02801000123428\r\n",
                               0x01,
                               0x40,
                               {{Kind::Data, 2, 0x00, 0x80, 0x10, 0, "1234", 0x008010}}},
                    AcceptCase{"SegmentTakesOnlyItsFirstDigit",
                               kHeader + ":020000022FFFCE\r\n:020000020F00ED\r\n:01800000017E\r\n",
                               0x01,
                               0x40,
                               {{Kind::Segment, 2, 0x02, 0x00, 0x00, 2, ""},
                                {Kind::Segment, 3, 0x02, 0x00, 0x00, 0, ""},
                                {Kind::Data, 4, 0x00, 0x80, 0x00, 0, "01", 0x008000}}},
                    AcceptCase{"SegmentDigitF",
                               kHeader + ":02000002F0000C\r\n",
                               0x01,
                               0x40,
                               {{Kind::Segment, 2, 0x02, 0x00, 0x00, 15, ""}}},
                    AcceptCase{"EmptyDataRecordAndEndOfFileInTheMiddle",
                               kHeader + ":008234004A\r\n:00000001FF\r\n:01800000AAD5\r\n",
                               0x01,
                               0x40,
                               {{Kind::Data, 2, 0x00, 0x82, 0x34, 0, "", 0x008234},
                                {Kind::EndOfFile, 3, 0x01, 0x00, 0x00, 0, ""},
                                {Kind::Data, 4, 0x00, 0x80, 0x00, 0, "aa", 0x008000}}},
                    AcceptCase{
                        "StartSegmentAndUnknownTypesAreData",
                        kHeader + ":020000021000EC\r\n:0400000300001234B3\r\n:01FFFF7F99E9\r\n",
                        0x01,
                        0x40,
                        {{Kind::Segment, 2, 0x02, 0x00, 0x00, 1, ""},
                         {Kind::Data, 3, 0x03, 0x00, 0x00, 0, "00001234", 0x010000},
                         {Kind::Data, 4, 0x7F, 0xFF, 0xFF, 0, "99", 0x01FFFF}}},
                    AcceptCase{"RecordMarkIsNotReadAndBlanksMayEndALine",
                               kHeader + "X02800000ABCD06\r\n:02801000ABCDF6 \t\r\n",
                               0x01,
                               0x40,
                               {{Kind::Data, 2, 0x00, 0x80, 0x00, 0, "abcd", 0x008000},
                                {Kind::Data, 3, 0x00, 0x80, 0x10, 0, "abcd", 0x008010}}},
                    AcceptCase{"LineFeedOnlyAndNoFinalLineEnd",
                               "BREVANTOR V2 0203\n:01800000116E\n:01800100225C",
                               0x02,
                               0x03,
                               {{Kind::Data, 2, 0x00, 0x80, 0x00, 0, "11", 0x008000},
                                {Kind::Data, 3, 0x00, 0x80, 0x01, 0, "22", 0x008001}}},
                    AcceptCase{"LowerCaseHexEverywhere",
                               "BREVANTOR abcd\r\n:02abcd00ef0196\r\n:02000002b0004c\r\n",
                               0xAB,
                               0xCD,
                               {{Kind::Data, 2, 0x00, 0xAB, 0xCD, 0, "ef01", 0x00ABCD},
                                {Kind::Segment, 3, 0x02, 0x00, 0x00, 11, ""}}},
                    AcceptCase{"LargestDataRecord",
                               kHeader + dataRecord(252),
                               0x01,
                               0x40,
                               {{Kind::Data, 2, 0x00, 0x80, 0x00, 0,
                                 QByteArray(252, '\x55').toHex(), 0x008000}}}),
    [](const testing::TestParamInfo<AcceptCase>& info) { return std::string(info.param.name); });

// A text that must fail, with the place and the words the user should be given.
struct RejectCase {
    const char* name;
    QByteArray content;
    ParseStatus status;
    // 0 when the problem belongs to the file as a whole, such as a missing header, and not to one
    // line.
    int line;
    // Just a fragment of the message, so the rest of the wording can change without touching the
    // table.
    const char* problemPart;
};

void PrintTo(const RejectCase& c, std::ostream* os) {
    *os << c.name;
}

class Rejected : public testing::TestWithParam<RejectCase> {};

TEST_P(Rejected, NamesTheLineAndTheProblem) {
    const RejectCase& c = GetParam();
    const ParsedFile result = parseUpgradeText(c.content);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.line, c.line);
    EXPECT_TRUE(result.problem.contains(QLatin1String(c.problemPart)))
        << result.problem.toStdString();
    // A problem tied to a line must open with its number; one for the whole file has no such
    // prefix to check.
    if (c.line > 0) {
        EXPECT_TRUE(result.problem.startsWith(QStringLiteral("Line %1: ").arg(c.line)))
            << result.problem.toStdString();
    }
    EXPECT_TRUE(result.image.records.empty());
}

// The fixed seed gives the same bytes on each run. The result serves both as a whole file and as
// what follows a good header, so it has to fail in a known way in both places.
QByteArray binaryGarbage() {
    QByteArray bytes(4096, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (char& b : bytes) {
        b = static_cast<char>(random.bounded(256));
    }
    // Pinned so the outcome does not hang on the seed: no signature, no readable byte count.
    bytes[0] = 'x';
    // After a header the first byte is passed over as the record mark, so reading starts with this
    // one, and a zero byte is no hex digit.
    bytes[1] = '\0';
    return bytes;
}

// A field cut to one digit at the line's end is not itself reported; the next missing field is. So
// ":03000000AAB" lacks data byte 3, not 2. The checksum is the exception, with both digits
// required. In OneDataBitFlipped the sum with CD is 0x1FB, which matches 05; with CC it is 0x1FA
// and calls for 06. "2ZZZ" passes as a segment digit, then fails as data byte 1, because the
// checksum needs the whole field. One line end may close the file, but a second makes an empty
// line.
INSTANTIATE_TEST_SUITE_P(
    UpgradeFile, Rejected,
    testing::Values(
        RejectCase{"EmptyFile", "", ParseStatus::Invalid, 0, "no header line"},
        RejectCase{"HeaderOnly", "BREVANTOR 0140", ParseStatus::Invalid, 0, "no record line"},
        RejectCase{"HeaderOnlyWithLineEnd", kHeader, ParseStatus::Invalid, 0, "no record line"},
        RejectCase{"LowerCaseSignature", "brevantor 0140\r\n:00000001FF\r\n",
                   ParseStatus::WrongSignature, 1, "signature"},
        RejectCase{"HeaderShorterThanSignature", "BREVANT\r\n:00000001FF\r\n",
                   ParseStatus::WrongSignature, 1, "signature"},
        RejectCase{"BlankBeforeSignature", " BREVANTOR 0140\r\n:00000001FF\r\n",
                   ParseStatus::WrongSignature, 1, "signature"},
        RejectCase{"OnlyBinaryGarbage", binaryGarbage(), ParseStatus::WrongSignature, 1,
                   "signature"},
        RejectCase{"HeaderEndingInBlanks", "BREVANTOR 0140  \r\n:00000001FF\r\n",
                   ParseStatus::Invalid, 1, "\"40  \""},
        RejectCase{"VersionNotHex", "BREVANTOR V1.4\r\n:00000001FF\r\n", ParseStatus::Invalid, 1,
                   "\"V1.4\""},
        RejectCase{"SignatureWithoutVersion", "BREVANTOR\r\n:00000001FF\r\n", ParseStatus::Invalid,
                   1, "version"},
        RejectCase{"EmptyLineAfterHeader", kHeader + "\r\n:00000001FF\r\n", ParseStatus::Invalid, 2,
                   "empty"},
        RejectCase{"EmptyLineInTheMiddle", kHeader + ":00000001FF\n\n:00000001FF\n",
                   ParseStatus::Invalid, 3, "empty"},
        RejectCase{"TwoLineEndsAtTheEnd", kHeader + ":00000001FF\r\n\r\n", ParseStatus::Invalid, 3,
                   "empty"},
        RejectCase{"CountNotHex", kHeader + ":G0000000\r\n", ParseStatus::Invalid, 2,
                   "byte count is not hexadecimal"},
        RejectCase{"LineEndsBeforeOffset", kHeader + ":1\r\n", ParseStatus::Invalid, 2,
                   "ends before the record's offset high byte"},
        RejectCase{"OffsetLowNotHex", kHeader + ":0000 000FF\r\n", ParseStatus::Invalid, 2,
                   "offset low byte is not hexadecimal"},
        RejectCase{"TypeMissing", kHeader + ":000000\r\n", ParseStatus::Invalid, 2,
                   "ends before the record's type"},
        RejectCase{"EndOfFileStillNeedsItsFields", kHeader + ":00+00001FF\r\n",
                   ParseStatus::Invalid, 2, "offset high byte is not hexadecimal"},
        RejectCase{"SegmentDigitMissing", kHeader + ":02000002\r\n", ParseStatus::Invalid, 2,
                   "ends before the record's segment address"},
        RejectCase{"SegmentDigitNotHex", kHeader + ":02000002G000FC\r\n", ParseStatus::Invalid, 2,
                   "segment address is not hexadecimal"},
        RejectCase{"DataFieldCutShort", kHeader + ":00000001FF\r\n:03000000AAB\r\n",
                   ParseStatus::Invalid, 3, "ends before the record's data byte 3"},
        RejectCase{"DataNotHex", kHeader + ":0200000012 4\r\n", ParseStatus::Invalid, 2,
                   "data byte 2 is not hexadecimal"},
        RejectCase{"MoreThan252DataBytes", kHeader + dataRecord(253), ParseStatus::Invalid, 2,
                   "253 data bytes"},
        RejectCase{"WrongChecksum", kHeader + ":02800000ABCD00\r\n", ParseStatus::Invalid, 2,
                   "checksum is 00 where its bytes call for 06"},
        RejectCase{"OneDataBitFlipped", kHeader + ":01800000116E\r\n:02800100ABCC05\r\n",
                   ParseStatus::Invalid, 3, "corrupted"},
        RejectCase{"SegmentChecksumIsCheckedToo", kHeader + ":020000022000DD\r\n",
                   ParseStatus::Invalid, 2, "checksum"},
        RejectCase{"SegmentDigitsAfterTheFirstNotHex", kHeader + ":020000022ZZZ\r\n",
                   ParseStatus::Invalid, 2, "data byte 1 is not hexadecimal"},
        RejectCase{"LastDataByteCutToOneDigit", kHeader + ":02800000AAB", ParseStatus::Invalid, 2,
                   "ends before the record's checksum"},
        RejectCase{"RecordCutToOneTypeDigit", kHeader + ":000010E\r\n", ParseStatus::Invalid, 2,
                   "ends before the record's checksum"},
        RejectCase{"ChecksumCutToOneDigit", kHeader + ":01800000116\r\n", ParseStatus::Invalid, 2,
                   "ends before the record's checksum"},
        RejectCase{"ChecksumNotHex", kHeader + ":0180000011X6\r\n", ParseStatus::Invalid, 2,
                   "checksum is not hexadecimal"},
        // :0180000080FF with its count misread as 00: the data byte passes for the checksum.
        RejectCase{"ByteCountMisread", kHeader + ":0080000080FF\r\n", ParseStatus::Invalid, 2,
                   "goes on after the record's checksum"},
        RejectCase{"LongLineAfterTheChecksum", kHeader + longLine(":01800000116E", 'Z'),
                   ParseStatus::Invalid, 2, "goes on after the record's checksum"},
        RejectCase{"LongLineOfF", kHeader + longLine(":", 'F'), ParseStatus::Invalid, 2,
                   "255 data bytes"},
        RejectCase{"LongLineOfGarbage", kHeader + longLine(":", 'Z'), ParseStatus::Invalid, 2,
                   "byte count is not hexadecimal"},
        RejectCase{"BinaryGarbageAfterHeader", kHeader + binaryGarbage(), ParseStatus::Invalid, 2,
                   "byte count is not hexadecimal"}),
    [](const testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.name); });

// A plain prefix test that respects case and leading blanks. It says nothing about the version, so
// the bare signature passes here while parseUpgradeText rejects a header made of it alone.
TEST(UpgradeFile, SignatureIsTheFirstNineCharactersExactly) {
    EXPECT_TRUE(hasSignature("BREVANTOR"));
    EXPECT_TRUE(hasSignature("BREVANTORanything"));
    EXPECT_FALSE(hasSignature("BREVANTO"));
    EXPECT_FALSE(hasSignature("Brevantor 0140"));
    EXPECT_FALSE(hasSignature(" BREVANTOR"));
    EXPECT_FALSE(hasSignature(""));
}

TEST(UpgradeFile, CarriageReturnLineFeedAndLineFeedReadAlike) {
    const QByteArray crLf = kHeader + ":020000021000EC\r\n:02001000ABCD76\r\n:00000001FF\r\n";
    QByteArray lf = crLf;
    // Same text with the carriage returns gone, so any difference between the two results can come
    // just from the line ends.
    lf.replace("\r\n", "\n");
    const ParsedFile a = parseUpgradeText(crLf);
    const ParsedFile b = parseUpgradeText(lf);
    ASSERT_EQ(a.status, ParseStatus::Ok);
    ASSERT_EQ(b.status, ParseStatus::Ok);
    ASSERT_EQ(a.image.records.size(), 3u);
    ASSERT_EQ(b.image.records.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(a.image.records[i].kind, b.image.records[i].kind);
        EXPECT_EQ(a.image.records[i].upperAddress, b.image.records[i].upperAddress);
        EXPECT_EQ(a.image.records[i].data, b.image.records[i].data);
    }
    // The loop shows that both results agree; these two checks show that they agree on the right
    // values.
    EXPECT_EQ(a.image.records[0].upperAddress, 1);
    EXPECT_EQ(a.image.records[1].data, QByteArray::fromHex("abcd"));
}

// Guards against a parser that stops early or loses count on a big file. The number of lines is
// kept while the text is built and compared with the records at the end.
TEST(UpgradeFile, OneMebibyteParsesCompletely) {
    // How long it takes is upgrade_bench's: its memory part upgrades from a file of 1 MiB.
    // The whole region an upgrade may write in 16-byte records, then empty records up to 1 MiB.
    QByteArray content = kHeader;
    int lines = 0;
    std::uint32_t lastAddress = 0;
    // The bound is written with + 16 so that a record which would reach past the region's last
    // address is not made.
    for (std::uint32_t at = rtu::kUpgradeRegionFirst; at + 16 <= rtu::kUpgradeRegionLast + 1;
         at += 16) {
        // A record's offset has 16 bits, so each 64 KiB boundary needs a new segment record. Below
        // 0x010000 none is needed, as the upper address starts at zero.
        if (at % 0x10000 == 0) {
            // A segment counts in units of 16 bytes: 0x020000 >> 4 = 0x2000, whose first digit is
            // the upper address 2.
            content += h86::segment(std::uint16_t(at >> 4));
            ++lines;
        }
        // The cast keeps the low 16 bits as the offset. The fill byte is the low byte of the
        // address divided by 16, so neighbouring records differ: the one at 0x010010 is filled
        // with 01.
        content += h86::record(0x00, std::uint16_t(at), QByteArray(16, char(at >> 4)));
        lastAddress = at;
        ++lines;
    }
    while (content.size() < 1024 * 1024) {
        // Empty records make the file longer without writing a byte, so the last record with data
        // stays the one at lastAddress.
        content += h86::record(0x00, 0x8000, {});
        ++lines;
    }
    content += h86::segment(0);
    content += h86::record(0x00, 0x8000, {});
    lines += 2;
    const ParsedFile result = parseUpgradeText(content);
    ASSERT_EQ(result.status, ParseStatus::Ok) << result.problem.toStdString();
    ASSERT_EQ(result.image.records.size(), static_cast<std::size_t>(lines));
    EXPECT_EQ(result.image.records.back().line, lines + 1);
    // Searches from the back, past the empty records that fill up the file, for the last one that
    // carries data.
    const auto lastData = std::find_if(result.image.records.rbegin(), result.image.records.rend(),
                                       [](const Record& r) { return !r.data.isEmpty(); });
    ASSERT_NE(lastData, result.image.records.rend());
    EXPECT_EQ(lastData->address, lastAddress);
    EXPECT_EQ(lastData->data, QByteArray(16, char(lastAddress >> 4)));
}

// Gives each test its own temporary folder, which QTemporaryDir removes afterwards, so file names
// may repeat between tests.
class UpgradeFileOnDisk : public testing::Test {
protected:
    // A failed assertion here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // The file is closed when it goes out of scope, so the content is on disk before the caller
    // gets the path.
    QString write(const QString& name, const QByteArray& content) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    // Refusals that concern the file and not its text: they have no line number, and the message
    // names the path with the platform's separators.
    static void expectRefused(const ParsedFile& result, const QString& path) {
        EXPECT_EQ(result.status, ParseStatus::Invalid);
        EXPECT_EQ(result.line, 0);
        EXPECT_TRUE(result.problem.contains(QDir::toNativeSeparators(path)))
            << result.problem.toStdString();
    }

    QTemporaryDir m_dir;
};

// The second record is at offset 0x0020 in segment 2. Its checksum follows from 01 + 20 + 77 =
// 0x98, and 0x100 - 0x98 = 68.
TEST_F(UpgradeFileOnDisk, ReadsAGoodFile) {
    const QByteArray content = kHeader + ":020000022000DC\r\n:010020007768\r\n";
    const ParsedFile result = readUpgradeFile(write(QStringLiteral("good.h86"), content));
    ASSERT_EQ(result.status, ParseStatus::Ok) << result.problem.toStdString();
    ASSERT_EQ(result.image.records.size(), 2u);
    EXPECT_EQ(result.image.records[0].upperAddress, 2);
    EXPECT_EQ(result.image.records[1].data, QByteArray("\x77"));
}

TEST_F(UpgradeFileOnDisk, RefusesAMissingFile) {
    const QString path = m_dir.filePath(QStringLiteral("missing.h86"));
    const ParsedFile result = readUpgradeFile(path);
    expectRefused(result, path);
    EXPECT_TRUE(result.problem.contains(QLatin1String("does not exist")));
}

// There is no path to name in the message, so expectRefused does not fit; it is enough that some
// problem is given.
TEST_F(UpgradeFileOnDisk, RefusesAnEmptyPath) {
    const ParsedFile result = readUpgradeFile(QString());
    EXPECT_EQ(result.status, ParseStatus::Invalid);
    EXPECT_FALSE(result.problem.isEmpty());
}

// The folder's name ends like that of an upgrade file, so the name alone does not give it away.
TEST_F(UpgradeFileOnDisk, RefusesAFolder) {
    const QString path = m_dir.filePath(QStringLiteral("folder.h86"));
    ASSERT_TRUE(QDir().mkpath(path));
    const ParsedFile result = readUpgradeFile(path);
    expectRefused(result, path);
    EXPECT_TRUE(result.problem.contains(QLatin1String("folder")));
}

// Skipped where permissions do not stop a read, as for root on Unix, since the file would then
// open normally.
TEST_F(UpgradeFileOnDisk, RefusesAFileWithoutReadPermission) {
    if (!readPermissionBinds()) {
        GTEST_SKIP() << "a file without read permission is read all the same here";
    }
    const QString path = write(QStringLiteral("locked.h86"), kHeader + ":00000001FF\r\n");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    const ParsedFile result = readUpgradeFile(path);
    // Put back before the checks, so the file is readable again whatever they report.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    expectRefused(result, path);
}

TEST_F(UpgradeFileOnDisk, RefusesAFileOverTheSizeLimit) {
    const QString path = write(QStringLiteral("huge.h86"), kHeader);
    // One byte over the limit is the smallest size to refuse. ReadsAFileAtTheSizeLimit covers the
    // other side, so together they fix the limit as inclusive.
    ASSERT_TRUE(QFile::resize(path, kMaxFileSize + 1));  // sparse, so the test stays fast
    const ParsedFile result = readUpgradeFile(path);
    expectRefused(result, path);
    EXPECT_TRUE(result.problem.contains(QLatin1String("larger")));
}

// /dev/zero has no end and does not report a useful size, so a size check would not stop a read
// from it. The refusal must come from the kind of file.
TEST_F(UpgradeFileOnDisk, RefusesADeviceWithoutReadingIt) {
    const QString path = QStringLiteral("/dev/zero");
    if (!QFile::exists(path)) {
        GTEST_SKIP() << "no /dev/zero here";
    }
    const ParsedFile result = readUpgradeFile(path);
    expectRefused(result, path);
    EXPECT_TRUE(result.problem.contains(QLatin1String("not a regular file")))
        << result.problem.toStdString();
}

TEST_F(UpgradeFileOnDisk, ReadsAFileAtTheSizeLimit) {
    const QString path = write(QStringLiteral("full.h86"), kHeader + ":00000001FF\r\n");
    ASSERT_TRUE(QFile::resize(path, kMaxFileSize));
    // Read, not refused: the zero bytes that fill it make the second line unreadable.
    const ParsedFile result = readUpgradeFile(path);
    EXPECT_EQ(result.status, ParseStatus::Invalid);
    EXPECT_EQ(result.line, 3);
}

// Uses an independent tool as the source of records and rebuilds the memory they describe, so the
// parser is not checked just against texts made by these tests.
TEST_F(UpgradeFileOnDisk, SrecCatOutputReproducesTheBinary) {
    const QString srecCat = QStandardPaths::findExecutable(QStringLiteral("srec_cat"));
    if (srecCat.isEmpty()) {
        GTEST_SKIP() << "srec_cat (package srecord) is not installed";
    }
    // Must match the -offset given to srec_cat below. It lies above 64 KiB, so the output cannot
    // do without a segment record.
    constexpr std::uint32_t kBase = 0x20000;
    QByteArray binary(4096, Qt::Uninitialized);
    QRandomGenerator random(20140);
    for (char& b : binary) {
        b = static_cast<char>(random.bounded(256));
    }
    const QString binPath = write(QStringLiteral("image.bin"), binary);
    const QString hexPath = m_dir.filePath(QStringLiteral("image.hex"));
    QProcess process;
    // With an address length of 3, srec_cat gives upper addresses in type 02 segment records, the
    // kind counted below.
    process.start(srecCat, {binPath, QStringLiteral("-binary"), QStringLiteral("-offset"),
                            QStringLiteral("0x20000"), QStringLiteral("-o"), hexPath,
                            QStringLiteral("-Intel"), QStringLiteral("--address-length=3"),
                            QStringLiteral("-Output_Block_Size=16")});
    // The exit code means something just after the process has ended, so the wait is asserted
    // first.
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    QFile hexFile(hexPath);
    ASSERT_TRUE(hexFile.open(QIODevice::ReadOnly));
    const QString path =
        write(QStringLiteral("image.h86"), "BREVANTOR V1.40 0140\r\n" + hexFile.readAll());

    const ParsedFile result = readUpgradeFile(path);
    ASSERT_EQ(result.status, ParseStatus::Ok) << result.problem.toStdString();
    EXPECT_EQ(result.image.version1, 0x01);
    EXPECT_EQ(result.image.version2, 0x40);

    // -1 marks a byte no record wrote.
    std::vector<int> memory(16 * 0x10000 + 0x10000 + 256, -1);
    // The highest place a record can reach is upper address 15, offset 0xFFFF and 252 bytes of
    // data, which the size of memory covers. The elements are int so that -1 differs from all byte
    // values.
    std::uint32_t upper = 0;
    int segments = 0;
    for (const Record& record : result.image.records) {
        if (record.kind == Kind::Segment) {
            upper = record.upperAddress;
            ++segments;
        } else if (record.kind == Kind::Data) {
            // Worked out from the raw fields and the last segment seen, not taken from
            // record.address, so it does not lean on the parser's own arithmetic.
            const std::uint32_t address =
                upper * 0x10000 + (std::uint32_t{record.offsetHigh} << 8) + record.offsetLow;
            for (qsizetype i = 0; i < record.data.size(); ++i) {
                // Two records on the same byte would otherwise go unnoticed when the later one
                // holds the right value.
                ASSERT_EQ(memory[address + i], -1) << "written twice at " << address + i;
                // Without the cast a data byte of FF could become -1 where char is signed and look
                // like a byte never written.
                memory[address + i] = static_cast<std::uint8_t>(record.data[i]);
            }
        }
    }
    EXPECT_GE(segments, 1);
    EXPECT_EQ(result.image.records.back().kind, Kind::EndOfFile);
    // Goes over the whole memory and not just the image, so a byte written outside it fails too.
    for (std::size_t a = 0; a < memory.size(); ++a) {
        const bool inImage = a >= kBase && a < kBase + static_cast<std::size_t>(binary.size());
        const int want = inImage ? static_cast<std::uint8_t>(binary[a - kBase]) : -1;
        ASSERT_EQ(memory[a], want) << "at address " << a;
    }
}

}  // namespace

namespace {
// A way to make main.h86 from main.bin with command-line tools, and whether the reader should take
// the result.
struct Recipe {
    const char* name;
    // Run in order, one shell per line. They pass results on through files in the shared folder,
    // and the last one must leave main.h86 there.
    QStringList
        commandLines;  // as docs/upgrade-files.md gives them, run by the shell in one folder
    // False means the reader must refuse the file because of its start-address record.
    bool accepted;
};

void PrintTo(const Recipe& c, std::ostream* os) {
    *os << c.name;
}

// Writes main.hex, which kPutTheHeaderInFront expects to find. The offset must agree with kBase in
// the test.
const QString kSrecCatFromBinary = QStringLiteral(
    "srec_cat main.bin -binary -offset 0x010000 -crlf -o main.hex -Intel --address-length=3 "
    "-Output_Block_Size=16");
// Moves just the section .data. The start address stays zero, and objcopy then writes no
// start-address record.
const QString kObjcopyPlacingTheSection = QStringLiteral(
    "objcopy -I binary -O ihex --change-section-address .data=0x010000 main.bin main.hex");
// Reads the output of objcopyChangingAddresses and drops its start address, which turns the
// refused variant into an accepted one.
const QString kSrecCatDroppingTheStart = QStringLiteral(
    "srec_cat objcopy.hex -Intel -disable=exec-start-address -crlf -o main.hex -Intel "
    "--address-length=3 -Output_Block_Size=16");
// Must run last, because it reads main.hex. The doubled backslashes leave \r\n for the shell's
// printf to turn into a line end, and the lone dash makes cat put the piped header before the
// records.
const QString kPutTheHeaderInFront =
    QStringLiteral("printf 'BREVANTOR MAIN FIRMWARE 0142\\r\\n' | cat - main.hex > main.h86");
// How objcopy ends up with a start-address record on the first bytes of the image.
QString objcopyChangingAddresses(const char* output) {
    // The option moves the start address together with the data. The output is main.hex when it is
    // used as it is, or objcopy.hex when srec_cat still has to work on it.
    return QStringLiteral("objcopy -I binary -O ihex --change-addresses 0x010000 main.bin %1")
        .arg(QLatin1String(output));
}

class Recipes : public testing::TestWithParam<Recipe> {};
}  // namespace

// Runs the commands on a random binary and compares what the records write with that binary. A
// tool that is not installed skips the recipe before any command has run.
TEST_P(Recipes, MakeAFileThatWritesTheBinaryOrIsRefused) {
    const Recipe& c = GetParam();
#ifndef Q_OS_UNIX
    GTEST_SKIP() << "the command lines are for a POSIX shell";
#endif
    for (const QString& line : c.commandLines) {
        // The first word of the line is taken as the program, so a command line must not start
        // with anything else, such as a variable assignment.
        const QString program = line.section(QLatin1Char(' '), 0, 0);
        // Shells commonly have printf built in, so it need not exist as an executable of its own.
        if (program != QLatin1String("printf") &&
            QStandardPaths::findExecutable(program).isEmpty()) {
            GTEST_SKIP() << program.toStdString() << " is not installed";
        }
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    constexpr std::uint32_t kBase = 0x010000;
    // Not a multiple of 16: 312 full records and one of 8 bytes, so a short last record is covered
    // as well.
    QByteArray binary(5000, Qt::Uninitialized);
    QRandomGenerator random(142);
    for (char& b : binary) {
        b = static_cast<char>(random.bounded(256));
    }
    {
        // The inner block closes the file, and so flushes it, before the first command reads it.
        QFile file(folder.filePath(QStringLiteral("main.bin")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(binary);
    }
    for (const QString& line : c.commandLines) {
        QProcess shell;
        shell.setWorkingDirectory(folder.path());
        // The lines need a shell for their quotes, the pipe and the redirection.
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line});
        ASSERT_TRUE(shell.waitForFinished(30000)) << line.toStdString();
        ASSERT_EQ(shell.exitCode(), 0)
            << line.toStdString() << ": " << shell.readAllStandardError().toStdString();
    }

    const ParsedFile result = readUpgradeFile(folder.filePath(QStringLiteral("main.h86")));
    // A refused recipe must fail for the expected reason, so the message has to name the record
    // type. There are no records to compare afterwards.
    if (!c.accepted) {
        EXPECT_EQ(result.status, ParseStatus::Invalid);
        EXPECT_TRUE(result.problem.contains(QLatin1String("start-address record (type 03)")))
            << result.problem.toStdString();
        return;
    }
    ASSERT_EQ(result.status, ParseStatus::Ok) << result.problem.toStdString();
    EXPECT_EQ(result.image.version1, 0x01);
    EXPECT_EQ(result.image.version2, 0x42);
    QByteArray written(binary.size(), '\0');
    qsizetype count = 0;
    for (const Record& record : result.image.records) {
        // Data, end-of-file and segment records are the types allowed, so a start-address record
        // that slipped through would show here with its line.
        EXPECT_LE(record.type, 0x02) << "line " << record.line;
        if (record.kind == Kind::Data) {
            // Comes before the next check because the unsigned subtraction there would wrap for an
            // address below the base.
            ASSERT_GE(record.address, kBase);
            // Keeps the replacement inside the buffer, which QByteArray::replace could otherwise
            // lengthen.
            ASSERT_LE(record.address - kBase + record.data.size(), binary.size());
            written.replace(record.address - kBase, record.data.size(), record.data);
            count += record.data.size();
        }
    }
    // The comparison of contents alone is not enough: the buffer starts as zeros, so a zero byte
    // that no record wrote would pass, and so would one written twice. The count shows up either
    // of these.
    EXPECT_EQ(count, binary.size());
    EXPECT_EQ(written, binary);
}

// The two recipes with --change-addresses differ in the srec_cat step between objcopy and the
// header. The same start-address record makes the first fail and is gone from the second.
INSTANTIATE_TEST_SUITE_P(
    UpgradeFile, Recipes,
    testing::Values(
        Recipe{"SrecCatFromABinary", {kSrecCatFromBinary, kPutTheHeaderInFront}, true},
        Recipe{"ObjcopyPlacingTheSection", {kObjcopyPlacingTheSection, kPutTheHeaderInFront}, true},
        Recipe{"ObjcopyChangingAddresses",
               {objcopyChangingAddresses("main.hex"), kPutTheHeaderInFront},
               false},
        Recipe{"SrecCatDroppingObjcopysStartAddress",
               {objcopyChangingAddresses("objcopy.hex"), kSrecCatDroppingTheStart,
                kPutTheHeaderInFront},
               true}),
    [](const testing::TestParamInfo<Recipe>& info) { return std::string(info.param.name); });

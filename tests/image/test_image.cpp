/*
 * Checks the path between upgrade text and flash contents in both directions. A file in FileCase
 * form is parsed into an UpgradeImage, laid out as a byte map of erased and written flash, and its
 * region sum is compared with one worked out from running totals. The parameterized tests share
 * kFiles, so a new entry there goes through the layout, sum and round-trip checks alike. The plain
 * tests below pin exact numbers and the exact text the writer produces.
 */
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

#include "image/RegionSum.h"
#include "image/UpgradeFile.h"
#include "image/UpgradeWriter.h"
#include "rtu/RtuProtocol.h"
#include "testsupport/H86.h"

using namespace image;

namespace {

// The expectation is not fatal: after a failed parse the caller still gets the image and runs on
// with it, so the first message reported is the one to read.
UpgradeImage imageOf(const QByteArray& content) {
    const ParsedFile parsed = parseUpgradeText(content);
    EXPECT_EQ(parsed.status, ParseStatus::Ok) << parsed.problem.toStdString();
    return parsed.image;
}

// Repeatable bytes that differ from one to the next: pattern(16, 3) runs 07, 0A, 0D up to 34. An
// odd seed goes through all 256 values before it repeats.
QByteArray pattern(int size, int seed) {
    QByteArray bytes;
    for (int i = 0; i < size; ++i) {
        bytes.append(char((i * seed + 7) & 0xFF));
    }
    return bytes;
}

}  // namespace

namespace image {
// A failure names the map by its place and size, not by a dump of every byte.
void PrintTo(const ByteMap& map, std::ostream* os) {
    *os << "bytes at 0x" << std::hex << map.first << std::dec << " (" << map.bytes.size()
        << " of them, region sum " << regionSum(map) << ")";
}
}  // namespace image

namespace {

// The address must not lie below map.first, because the unsigned subtraction would wrap to a huge
// index.
std::uint8_t byteAt(const ByteMap& map, std::uint32_t address) {
    return std::uint8_t(map.bytes.at(qsizetype(address - map.first)));
}

// Files built by the tests' own writer, each with the bytes it must leave in flash.
struct FileCase {
    const char* name;
    QByteArray content;
    // Keyed by full flash address, not by record offset: offset 0x0010 after segment 0x2000 is
    // 0x020010.
    std::map<std::uint32_t, std::uint8_t> written;  // besides the version word
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

// The third case puts a type 03 record behind the end-of-file record. Its four bytes are expected
// at 0x030000, so parsing goes on past the end-of-file record, segment 0x3000 stays in force and
// the type counts as data.
const std::vector<FileCase> kFiles{
    {"ReadmeExample",
     h86::header("0140") + h86::segment(0x2000) + h86::record(0, 0x0010, "\x01\x02\x03\x04") +
         h86::endOfFile(),
     {{0x020010, 0x01}, {0x020011, 0x02}, {0x020012, 0x03}, {0x020013, 0x04}}},
    {"NoSegmentRecordMeansUpperByteZero",
     h86::header("0217") + h86::record(0, 0x8000, "\xAA\x55"),
     {{0x008000, 0xAA}, {0x008001, 0x55}}},
    {"RecordsAfterEndOfFileAndAStartAddressRecord",
     h86::header("0001") + h86::segment(0x3000) + h86::record(0, 0xFFF0, "\x10\x11") +
         h86::endOfFile() + h86::record(3, 0x0000, "\x20\x21\x22\x23"),
     {{0x03FFF0, 0x10},
      {0x03FFF1, 0x11},
      {0x030000, 0x20},
      {0x030001, 0x21},
      {0x030002, 0x22},
      {0x030003, 0x23}}},
    {"WrittenFFStaysFF",
     h86::header("FFFF") + h86::record(0, 0x9000, QByteArray::fromHex("FF00FF")),
     {{0x009000, 0xFF}, {0x009001, 0x00}, {0x009002, 0xFF}}},
};

class ImageFiles : public testing::TestWithParam<FileCase> {};

// Walks the region address by address, so a byte written where no record put one fails as surely
// as a missing one. The version word is added to the wanted bytes here because it comes from the
// header and not from a data record.
TEST_P(ImageFiles, ByteMapHoldsTheVersionWordAndEveryDataByteOnErasedFlash) {
    const FileCase& c = GetParam();
    const UpgradeImage file = imageOf(c.content);
    const ByteMap map = byteMap(file);
    ASSERT_EQ(map.first, rtu::kFirmwareSectorLow);
    ASSERT_EQ(map.bytes.size(), rtu::kRegionKilobytes * 1024);
    std::map<std::uint32_t, std::uint8_t> want = c.written;
    want[rtu::kMainVersion] = file.version1;
    want[rtu::kMainVersion + 1] = file.version2;
    for (std::uint32_t address = map.first; address < rtu::kFlashEnd; ++address) {
        const auto it = want.find(address);
        const std::uint8_t expected = it == want.end() ? kErased : it->second;
        ASSERT_EQ(byteAt(map, address), expected) << std::hex << address;
    }
}

// Two ways to the same number: the upgrade's running sums, and summing what flash holds.
TEST_P(ImageFiles, ExpectedRegionSumIsTheSumOfTheByteMap) {
    const UpgradeImage file = imageOf(GetParam().content);
    EXPECT_EQ(expectedRegionSum(writtenBytes(file), rtu::kRegionKilobytes),
              regionSum(byteMap(file)));
}

// Compares byte maps and not record lists, since the writer leaves out erased bytes and cuts its
// own records, so the second file may be split differently from the first.
TEST_P(ImageFiles, WriterAndReaderRoundTrip) {
    const UpgradeImage file = imageOf(GetParam().content);
    const ByteMap map = byteMap(file);
    const ParsedFile again =
        parseUpgradeText(upgradeText("ROUND TRIP", file.version1, file.version2, map));
    ASSERT_EQ(again.status, ParseStatus::Ok) << again.problem.toStdString();
    EXPECT_EQ(again.image.version1, file.version1);
    EXPECT_EQ(again.image.version2, file.version2);
    EXPECT_EQ(byteMap(again.image), map);
}

// The names become part of the test names, so they must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Files, ImageFiles, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<FileCase>& info) {
                             return info.param.name;
                         });

}  // namespace

TEST(RegionSum, WorkedExamples) {
    struct Case {
        const char* name;
        // Signed, because the total falls below zero when more bytes were written than the region
        // holds.
        std::int64_t dataSum, written;
        int kilobytes;
        std::uint16_t expected;
    };
    // The low 16 bits of the total are what counts. With nothing written, 255 * 1024 * 224 =
    // 0x037C8000 gives 0x8000. For NoRegion the total is -255 * 1024 * 1024, a multiple of 65536,
    // which gives 0.
    const Case cases[] = {
        // Version 01 40 and the bytes 01 02 03 04: D = 75, W = 6, and
        // 75 + 255 * (224 * 1024 - 6) = 58489425 = 0x037C7A51.
        {"ReadmeCheckExample", 75, 6, 224, 0x7A51},
        {"NothingWrittenAllErased", 0, 0, 224, std::uint16_t(255 * 1024 * 224)},
        {"VersionWordOnly", 0x1234, 2, 224, std::uint16_t(0x1234 + 255 * (1024 * 224 - 2))},
        // More written than the region holds: 10 - 255 * 1024 = -261110, low 16 bits 0x040A.
        {"NegativeTotal", 10, 2048, 1, 0x040A},
        {"NoRegion", 0, 1024 * 1024, 0, 0x0000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expectedRegionSum(c.dataSum, c.written, c.kilobytes), c.expected) << c.name;
    }
}

// Two version bytes and four data bytes make the count 6, and their sum is 0x4B = 75. The segment
// record, the empty data record and the end-of-file record must add nothing.
TEST(RegionSum, WrittenBytesCountTheVersionWordAndDataRecordsOnly) {
    const UpgradeImage file = imageOf(h86::header("0140") + h86::segment(0x2000) +
                                      h86::record(0, 0x0010, "\x01\x02\x03\x04") +
                                      h86::record(0, 0x0020, {}) + h86::endOfFile());
    const WrittenBytes written = writtenBytes(file);
    EXPECT_EQ(written.dataSum, 0x01 + 0x40 + 1 + 2 + 3 + 4);
    EXPECT_EQ(written.count, 6);
    EXPECT_EQ(expectedRegionSum(written, rtu::kRegionKilobytes), 0x7A51);
}

TEST(UpgradeWriter, SkipsErasedFlashAndFollowsSegments) {
    // 0x02FFF0..0x03001F: one erased record, a record with erased ends, a segment change.
    QByteArray flash(0x30, char(0xFF));
    // Index 0x12 is address 0x030002. The FF bytes on both sides are trimmed, so the record starts
    // at offset 0x0002 and not at 0x0000.
    flash.replace(0x12, 4, QByteArray::fromHex("01020304"));
    // Index 0x20 is 0x030010, a full row of 16. No segment record for 0x2000 is expected, as the
    // row at 0x02FFF0 is wholly erased.
    flash.replace(0x20, 16, pattern(16, 3));
    const QByteArray text = upgradeText("BACKUP", 0x01, 0x4A, {0x02FFF0, flash});
    EXPECT_EQ(text, "BREVANTOR BACKUP 014A\r\n" + h86::segment(0x3000) +
                        h86::record(0, 0x0002, QByteArray::fromHex("01020304")) +
                        h86::record(0, 0x0010, pattern(16, 3)) + h86::endOfFile());
}

// Index 0 must come out as offset 0x8000 in segment 0, and the segment record is written even
// though its upper digit is zero.
TEST(UpgradeWriter, WritesOnlyTheUpgradeRegion) {
    // The whole summed region: the version word goes into the header, never into a record.
    ByteMap map{rtu::kFirmwareSectorLow, QByteArray(rtu::kRegionKilobytes * 1024, char(kErased))};
    map.bytes[0] = char(0x11);
    map.bytes[map.bytes.size() - 4] = char(0x22);  // the version word's first byte
    const QByteArray text = upgradeText("DEMO", 0x22, 0xFF, map);
    EXPECT_EQ(text, "BREVANTOR DEMO 22FF\r\n" + h86::segment(0x0000) +
                        h86::record(0, 0x8000, "\x11") + h86::endOfFile());
}

// 4096 + 5 bytes make 256 full rows and one of five bytes, hence 257 data records.
TEST(UpgradeWriter, LargeImageRoundTripsInSixteenByteRecords) {
    ByteMap map{rtu::kUpgradeRegionFirst, pattern(4096 + 5, 11)};
    const ParsedFile parsed = parseUpgradeText(upgradeText("DEMO", 0x01, 0x42, map));
    ASSERT_EQ(parsed.status, ParseStatus::Ok) << parsed.problem.toStdString();
    // A segment record, 257 data records, the end-of-file record.
    EXPECT_EQ(parsed.image.records.size(), 1u + 257u + 1u);
    // The byte map covers the whole region, so just its start is compared. Index 0 on both sides
    // means the upgrade region must begin where the byte map does.
    const ByteMap back = byteMap(parsed.image);
    EXPECT_EQ(back.bytes.mid(0, map.bytes.size()), map.bytes);
}

// Both bytes print as two upper-case hex digits with leading zeros, so 0x0C becomes 0C.
TEST(VersionText, AsTheReadoutShowsIt) {
    const std::tuple<std::uint8_t, std::uint8_t, const char*> cases[] = {
        {0x01, 0x40, "01.40"}, {0x00, 0x00, "00.00"}, {0xAB, 0x0C, "AB.0C"}, {0xFF, 0xFF, "FF.FF"}};
    for (const auto& [first, second, text] : cases) {
        EXPECT_EQ(versionText(first, second), QString::fromLatin1(text));
    }
}

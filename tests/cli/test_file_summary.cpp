/*
 * Checks what an upgrade file amounts to, both by calling the summary code directly and by running
 * the check command inside the test process. File content is put together from h86 pieces, then
 * either parsed and summarized at once or written to a temporary folder and named on a command
 * line. The expected region sum is held against totals worked by hand and against what a simulated
 * RTU holds after an upgrade. The ports command is tested last through the same capture helper,
 * and for a moment it needs a stored setting that is shared beyond the test.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>

#include "cli/CommandLine.h"
#include "link/PortMap.h"
#include "operations/FileSummary.h"
#include "operations/UpgradeFirmware.h"
#include "testsupport/H86.h"
#include "testsupport/SimRig.h"

using summary::Range;

namespace {
// A failed parse is reported with EXPECT, since gtest's ASSERT macros cannot return from a
// function that yields a value; the caller then goes on with whatever image the result holds.
image::UpgradeImage imageOf(const QByteArray& content) {
    const image::ParsedFile result = image::parseUpgradeText(content);
    EXPECT_EQ(result.status, image::ParseStatus::Ok) << result.problem.toStdString();
    return result.image;
}

struct Output {
    int status;
    QByteArray out;
    QByteArray err;
};

// Takes over the file: the rewind is needed because the position stands after the last byte
// written, and closing a tmpfile also deletes it, so the pointer is dead after this call.
QByteArray contentOf(std::FILE* file) {
    std::rewind(file);
    QByteArray bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        bytes.append(buffer, qsizetype(n));
    }
    std::fclose(file);
    return bytes;
}

// Runs the command line without a child process. The streams are read only once it has returned,
// so the captured bytes are the whole output.
Output runCli(const QStringList& arguments) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = runCommandLine(arguments, out, err);
    return {status, contentOf(out), contentOf(err)};
}
}  // namespace

// The records follow a header line in the test. Each range names its first and last address, both
// inclusive. The name becomes part of the gtest test name, so it must be unique and hold only
// letters, digits and underscores.
struct RangeCase {
    const char* name;
    QByteArray records;
    std::vector<Range> ranges;
};

class MergedRanges : public testing::TestWithParam<RangeCase> {};

// Every case must also count as inside the upgrade region, the one without any data included.
TEST_P(MergedRanges, AreMergedAndSorted) {
    const summary::FileSummary s = summary::summarize(imageOf(h86::header() + GetParam().records));
    EXPECT_EQ(s.ranges, GetParam().ranges);
    EXPECT_TRUE(s.insideUpgradeRegion);
}

// A segment value is shifted left by four bits and added to the record's offset: 0x2000 gives base
// 0x020000, so 48 bytes end at 0x02002F. In the out-of-order case "cd" fills 0x02FFFE-0x02FFFF and
// "ef" 0x030000-0x030001, which must join across the 64 KiB boundary although "ef" comes later in
// the file.
INSTANTIATE_TEST_SUITE_P(
    Files, MergedRanges,
    testing::Values(RangeCase{"Adjacent",
                              h86::segment(0x2000) + h86::dataRecords(QByteArray(48, 'x'), 0, 16),
                              {{0x020000, 0x02002F}}},
                    RangeCase{"Gap",
                              h86::segment(0x2000) + h86::record(0, 0x0000, "ab") +
                                  h86::record(0, 0x0010, "cd"),
                              {{0x020000, 0x020001}, {0x020010, 0x020011}}},
                    RangeCase{"OutOfOrderAcrossSegments",
                              h86::segment(0x3000) + h86::record(0, 0x0100, "ab") +
                                  h86::segment(0x2000) + h86::record(0, 0xFFFE, "cd") +
                                  h86::segment(0x3000) + h86::record(0, 0x0000, "ef"),
                              {{0x02FFFE, 0x030001}, {0x030100, 0x030101}}},
                    RangeCase{"EmptyDataRecordWritesNothing",
                              h86::segment(0x2000) + h86::record(0, 0x0040, {}) +
                                  h86::record(0, 0x0000, "a"),
                              {{0x020000, 0x020000}}},
                    RangeCase{"NoData", h86::endOfFile(), {}}),
    [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

TEST(FileSummary, WorkedRegionSum) {
    // Version 01 40 and the four bytes 01 02 03 04: D = 0x01 + 0x40 + 1 + 2 + 3 + 4 = 75 and
    // W = 6, so the total is 75 + 255 * (224 * 1024 - 6) = 58489425 = 0x037C7A51.
    const summary::FileSummary s =
        summary::summarize(imageOf(h86::header("0140") + h86::segment(0x2000) +
                                   h86::record(0, 0x0010, "\x01\x02\x03\x04") + h86::endOfFile()));
    // Only the low 16 bits of the total are kept.
    EXPECT_EQ(s.expectedRegionSum, 0x7A51);
    EXPECT_EQ(s.regionKilobytes, 224);
    EXPECT_EQ(s.version, "01.40");
    // The segment, data and end-of-file records count; the header line does not.
    EXPECT_EQ(s.records, 3);
    EXPECT_EQ(s.dataRecords, 1);
    EXPECT_EQ(s.dataBytes, 4);
}

// The blocks land at 0x018000-0x018257 and 0x03FF00-0x03FF27, with a gap between them, so the sums
// agree only if the summary treats the unwritten bytes as the simulated flash does.
TEST(FileSummary, RegionSumIsWhatTheRtuHoldsAfterTheUpgrade) {
    SimRig rig;
    QByteArray image;
    for (int i = 0; i < 600; ++i) {
        image.append(char(i * 13 + 5));
    }
    const QByteArray content = h86::header("0217") + h86::segment(0x1000) +
                               h86::dataRecords(image, 0x8000, 16) + h86::segment(0x3000) +
                               h86::dataRecords(image.left(40), 0xFF00, 16);
    ASSERT_TRUE(UpgradeFirmware(rig.op(), h86::write(rig.folder.path(), "fw.h86", content)));
    EXPECT_EQ(summary::summarize(imageOf(content)).expectedRegionSum, rig.rtu.regionSum());
}

TEST(FileSummary, CheckCommandTextJsonAndBadFile) {
    QTemporaryDir folder;
    const QString good =
        h86::write(folder.path(), "good.h86",
                   h86::header("0140") + h86::segment(0x2000) +
                       h86::record(0, 0x0010, "\x01\x02\x03\x04") + h86::endOfFile());
    Output run = runCli({"check", good});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty());
    EXPECT_TRUE(run.out.contains("Version: 01.40\n"));
    EXPECT_TRUE(run.out.contains("Records: 3 (1 data)\n"));
    EXPECT_TRUE(run.out.contains("Address ranges: 0x020010-0x020013\n"));
    EXPECT_TRUE(run.out.contains("Inside the upgrade region 0x008000-0x03FFFB: yes\n"));
    EXPECT_TRUE(run.out.contains("Expected region sum (K = 224): 0x7A51\n"));

    run = runCli({"check", "--json", good});
    EXPECT_EQ(run.status, 0);
    const QJsonObject object = QJsonDocument::fromJson(run.out).object();
    // The JSON form is a single line, ended by the only newline.
    EXPECT_EQ(run.out.count('\n'), 1);
    EXPECT_TRUE(object["sound"].toBool());
    EXPECT_EQ(object["version"].toString(), "01.40");
    EXPECT_EQ(object["dataBytes"].toInt(), 4);
    EXPECT_EQ(object["lowestAddress"].toString(), "0x020010");
    EXPECT_EQ(object["highestAddress"].toString(), "0x020013");
    EXPECT_EQ(object["ranges"].toArray().size(), 1);
    EXPECT_EQ(object["expectedRegionSum"].toString(), "0x7A51");

    const QString corrupted =
        h86::write(folder.path(), "bad.h86", h86::header() + ":0400100001020304E0\r\n");
    run = runCli({"check", corrupted});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_EQ(run.err,
              "warning: Line 2: the record's checksum is E0 where its bytes call for E2: "
              "the record is corrupted.\n");

    run = runCli({"check", "--json", h86::write(folder.path(), "text.h86", "hello\n")});
    EXPECT_EQ(run.status, 1);
    // The default of true makes a missing key fail the test; only an explicit false passes. Unlike
    // the text form, the JSON form still writes to the output for a bad file.
    EXPECT_FALSE(QJsonDocument::fromJson(run.out).object()["sound"].toBool(true));
    EXPECT_TRUE(run.err.startsWith("warning: Wrong File Type: "));

    // Status 2 marks a wrong command line, as opposed to 1 for a file that fails the check.
    EXPECT_EQ(runCli({"check"}).status, 2);
    EXPECT_EQ(runCli({"check", "--yaml", good}).status, 2);
}

TEST(FileSummary, SrecCatFileWithTwoBlocks) {
    const QString srecCat = QStandardPaths::findExecutable(QStringLiteral("srec_cat"));
    if (srecCat.isEmpty()) {
        GTEST_SKIP() << "srec_cat (package srecord) is not installed";
    }
    QTemporaryDir folder;
    h86::write(folder.path(), "a.bin", QByteArray(300, 'a'));
    h86::write(folder.path(), "b.bin", QByteArray(100, 'b'));
    QProcess srec;
    // The file names passed to srec_cat are relative, so it has to run in the temporary folder.
    srec.setWorkingDirectory(folder.path());
    srec.start(srecCat,
               {"a.bin", "-binary", "-offset", "0x1FFF8", "b.bin", "-binary", "-offset", "0x30008",
                "-o", "image.hex", "-Intel", "--address-length=3", "-Output_Block_Size=16"});
    ASSERT_TRUE(srec.waitForFinished(20000));
    ASSERT_EQ(srec.exitCode(), 0) << srec.readAllStandardError().toStdString();
    QFile hex(folder.filePath("image.hex"));
    ASSERT_TRUE(hex.open(QIODevice::ReadOnly));
    // srec_cat writes plain Intel HEX, so the header line an upgrade file needs is put in front.
    const QString path =
        h86::write(folder.path(), "image.h86", h86::header("0301") + hex.readAll());

    const Output run = runCli({"check", "--json", path});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(run.out).object();
    // 300 bytes from 0x01FFF8 end at 0x020123 and cross a 64 KiB boundary, yet must come out as
    // one range; 100 bytes from 0x030008 end at 0x03006B.
    EXPECT_EQ(object["dataBytes"].toInt(), 400);
    EXPECT_EQ(object["ranges"].toArray(),
              (QJsonArray{QJsonObject{{"first", "0x01FFF8"}, {"last", "0x020123"}},
                          QJsonObject{{"first", "0x030008"}, {"last", "0x03006B"}}}));
    // a = 0x61, b = 0x62; version 03 01; 255 for each of the 224 KiB not written:
    // 300 x 61 + 100 x 62 + 3 + 1 + 255 x (224 x 1024 - 402) = 0x37B878A, kept to 16 bits.
    EXPECT_EQ(object["expectedRegionSum"].toString(), "0x878A");
}

TEST(FileSummary, BrokenFilesExitOneWithTheReadersMessage) {
    QTemporaryDir folder;
    // Each content is paired with a piece of the message it must cause. With no segment record the
    // base is 0, so 0x7FF0 lies just below the region; in the overlap case the second record
    // writes offsets 2 and 3 again.
    const std::pair<QByteArray, const char*> cases[] = {
        {"", "The file is empty"},
        {h86::header(), "no record line after its header"},
        {h86::header() + h86::record(0, 0x7FF0, "abcd"), "outside 0x008000 to 0x03FFFB"},
        {h86::header() + h86::segment(0x2000) + h86::record(0, 0, "abcd") + h86::record(0, 2, "ef"),
         "flash cannot be written twice"},
        {h86::header("01G0") + h86::endOfFile(), "are not the four hexadecimal digits"},
        {h86::header() + ":0400100001020304\r\n", "the line ends before the record's checksum"},
    };
    int number = 0;
    for (const auto& [content, problem] : cases) {
        const QString path =
            h86::write(folder.path(), QStringLiteral("bad%1.h86").arg(++number), content);
        const Output run = runCli({"check", path});
        EXPECT_EQ(run.status, 1) << problem;
        EXPECT_TRUE(run.out.isEmpty()) << problem;
        EXPECT_TRUE(run.err.startsWith("warning: ")) << problem;
        EXPECT_TRUE(run.err.contains(problem)) << run.err.toStdString();
    }
    const Output missing = runCli({"check", folder.filePath("absent.h86")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.contains("does not exist")) << missing.err.toStdString();
}

TEST(Ports, ListsTheSystemsDevicesAndWhatEachComPortOpens) {
    // /dev/null stands in for a device that is present, so no serial hardware is needed.
    Output run = runCli({"--port", "/dev/null", "ports"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.startsWith("Serial devices:\n"));
    EXPECT_TRUE(run.out.contains(QByteArray("\nPorts:\n  Com 1  ") +
                                 PortMap::platformDefault(1).toUtf8() + "  ("));
    EXPECT_TRUE(run.out.contains("\n  Com 4  "));
    EXPECT_FALSE(run.out.contains("Com 5"));
    EXPECT_TRUE(run.out.endsWith("Device: /dev/null  (device present)\n"));

    run = runCli({"--port", "/dev/brevantor-no-such-device", "ports"});
    // --port names the device this run would open; the ports of the window stay its own.
    EXPECT_TRUE(run.out.contains("Device: /dev/brevantor-no-such-device  (no such device)\n"));
    EXPECT_FALSE(run.out.contains("Com 1  /dev/brevantor-no-such-device"));
    EXPECT_EQ(runCli({"ports", "extra"}).status, 2);

    // The setting is removed before any check runs, so a failed expectation cannot leave it behind
    // for later tests.
    QSettings().setValue("Ports/Com3", "/dev/null");
    run = runCli({"ports"});
    QSettings().remove("Ports/Com3");
    EXPECT_TRUE(run.out.contains(
        "  Com 3  /dev/null  (device present; from the stored setting Ports/Com3)\n"));
    EXPECT_TRUE(
        run.out.contains(QByteArray("  Com 4  ") + PortMap::platformDefault(4).toUtf8() + "  ("))
        << run.out.data();
    // Text running straight on to Com 2 belongs to Com 1's line, so this shows that the setting
    // for Com 3 left Com 1 at its default.
    EXPECT_TRUE(run.out.contains("; the platform default)\n  Com 2"));
}

#include <gtest/gtest.h>

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include "operations/UpgradeFirmware.h"
#include "support/H86.h"
#include "support/SimRig.h"

using Status = RecordingPanel::Status;
using namespace upgrading;

namespace {
QByteArray randomImage(int size, quint32 seed) {
    QRandomGenerator generator(seed);
    QByteArray image(size, Qt::Uninitialized);
    for (char& b : image) {
        b = char(generator.bounded(256));
    }
    return image;
}

struct UpgradeRig : SimRig {
    void useFile(const QByteArray& content) {
        panel.texts[Field::UpgradeFile] = h86::write(folder.path(), "main.h86", content);
    }
    bool run() { return UpgradeFirmware(link, panel); }
    QStringList statusTexts() const {
        QStringList texts;
        for (const auto& s : panel.statuses) {
            texts << s.text;
        }
        return texts;
    }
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
    rig.useFile(h86::header("0142") + hexFile.readAll());

    EXPECT_TRUE(rig.run());
    EXPECT_EQ(rig.rtu.bytesAt(0x020000, image.size()), image);
    EXPECT_EQ(rig.rtu.byteAt(0x03FFFC), 0x01);
    EXPECT_EQ(rig.rtu.byteAt(0x03FFFD), 0x42);
    EXPECT_EQ(rig.statusTexts(), (QStringList{kCheckingFile, kErasingFlash, kTransmittingFile,
                                              kVerifyingFlash, kComplete}));
    EXPECT_EQ(rig.panel.lastStatus().colour, Colour::Green);
    EXPECT_EQ(rig.panel.attempts, QStringList{"Working"});
    EXPECT_EQ(rig.panel.progressValue, kProgressMaximum);
    // Erases, version, then the records: the version goes before any record.
    const auto requests = rig.requests();
    EXPECT_EQ(requests[0], rtu::eraseSectorFrame(0x008000));
    EXPECT_EQ(requests[1], rtu::eraseSectorFrame(0x020000));
    EXPECT_EQ(requests[2], rtu::writeBytesFrame(0x03FFFC, QByteArray::fromHex("0142")));
    EXPECT_EQ(requests[3], rtu::writeBytesFrame(0x020000, image.left(16)));
    EXPECT_TRUE(rig.panel.buttonsEnabled);
    EXPECT_FALSE(rig.log.isOpen());
}

TEST(UpgradeFirmware, RecordAcknowledgedOnItsSecondSend) {
    UpgradeRig rig;
    rig.useFile(smallFile());
    rig.rtu.faults().atRequest[5] = RtuFault::Refusal;  // the second data record
    EXPECT_TRUE(rig.run());
    const auto requests = rig.requests();
    ASSERT_EQ(requests.size(), 2u + 1u + 4u + 2u);
    EXPECT_EQ(requests[4], requests[5]);
    EXPECT_EQ(rig.rtu.bytesAt(0x020000, 12), QByteArray::fromHex("0102030405060708090A0B0C"));
    const QStringList log = rig.logLines();
    EXPECT_EQ(log[4 * 3], Link::hexLine("tx: ", requests[4]));
    EXPECT_EQ(log[5 * 3], Link::hexLine("tx: ", requests[4]));
}

TEST(UpgradeFirmware, SilentRtuFailsFourAttempts) {
    UpgradeRig rig;
    rig.useFile(smallFile());
    rig.rtu.faults().silentFrom = 1;
    EXPECT_FALSE(rig.run());
    QStringList expected;
    for (int i = 0; i < 4; ++i) {
        expected << kCheckingFile << kErasingFlash << kEraseFailed << kEraseFailed
                 << kUpgradeFailed;
    }
    EXPECT_EQ(rig.statusTexts(), expected);
    EXPECT_EQ(rig.panel.lastStatus(), (Status{kUpgradeFailed, Colour::Red}));
    EXPECT_EQ(rig.panel.attempts, (QStringList{"Working", "Retry: 1", "Retry: 2", "Retry: 3"}));
    EXPECT_EQ(rig.requests().size(), 8u);
    EXPECT_EQ(rig.panel.progressValue, kProgressMaximum);
    EXPECT_TRUE(rig.panel.buttonsEnabled);
}

TEST(UpgradeFirmware, FirstEraseRefusedStillSendsTheSecond) {
    UpgradeRig rig;
    rig.useFile(smallFile());
    rig.rtu.faults().atRequest[1] = RtuFault::Refusal;
    EXPECT_TRUE(rig.run());
    const auto requests = rig.requests();
    EXPECT_EQ(requests[1], rtu::eraseSectorFrame(0x020000));
    EXPECT_EQ(requests[2], rtu::eraseSectorFrame(0x008000));  // the second attempt
    EXPECT_EQ(rig.statusTexts().mid(0, 4),
              (QStringList{kCheckingFile, kErasingFlash, kEraseFailed, kUpgradeFailed}));
    EXPECT_EQ(rig.panel.attempts, (QStringList{"Working", "Retry: 1"}));
}

TEST(UpgradeFirmware, WrongSignatureEndsEverythingAndSendsNothing) {
    UpgradeRig rig;
    rig.useFile("brevantor 0140\r\n" + h86::dataRecords("abcd", 0, 4));
    EXPECT_FALSE(rig.run());
    EXPECT_EQ(rig.panel.warnings, QStringList{kWrongFileType});
    EXPECT_TRUE(rig.requests().empty());
    EXPECT_EQ(rig.statusTexts(), (QStringList{kCheckingFile, kUpgradeFailed}));
    EXPECT_EQ(rig.panel.lastStatus().colour, Colour::Red);
    EXPECT_EQ(rig.panel.progressValue, kProgressMaximum);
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
        ASSERT_EQ(rig.panel.warnings.size(), 1);
        EXPECT_TRUE(rig.panel.warnings.first().contains(named))
            << rig.panel.warnings.first().toStdString();
        EXPECT_EQ(rig.panel.lastStatus(), (Status{kUpgradeFailed, Colour::Red}));
        EXPECT_TRUE(rig.panel.buttonsEnabled);
    }
}

TEST(UpgradeFirmware, MissingFileSendsNothing) {
    UpgradeRig rig;
    rig.panel.texts[Field::UpgradeFile] = rig.folder.filePath("absent.h86");
    EXPECT_FALSE(rig.run());
    EXPECT_TRUE(rig.requests().empty());
    EXPECT_EQ(rig.panel.warnings.size(), 1);
}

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
    QByteArray content = h86::header() + h86::segment(0x2000);
    content += h86::dataRecords(randomImage(999 * 4, 3), 0, 4);
    rig.useFile(content);
    EXPECT_TRUE(rig.run());
    const auto& values = rig.panel.progressValues;
    ASSERT_GE(values.size(), 3u);
    EXPECT_EQ(values[0], 1.0f);
    EXPECT_EQ(values[1], 1001.0f);
    EXPECT_EQ(values[1 + 1000], 190001.0f);
    EXPECT_EQ(values.back(), kProgressMaximum);
}

TEST(UpgradeFirmware, SmallFilesUpgrade) {
    for (int lines = 1; lines <= 5; ++lines) {
        UpgradeRig rig;
        rig.useFile(h86::header() + h86::dataRecords(randomImage(lines * 8, lines), 0x8000, 8));
        EXPECT_TRUE(rig.run()) << lines;
        EXPECT_LE(rig.panel.progressValues[2], kProgressMaximum) << lines;
    }
}

TEST(UpgradeFirmware, RegionSum) {
    struct Case {
        std::int64_t dataSum, written;
        int kilobytes;
        std::uint16_t expected;
    };
    const std::vector<Case> cases{
        {0, 0, 224, std::uint16_t(255 * 1024 * 224)},
        {0x1234, 2, 224, std::uint16_t(0x1234 + 255 * (1024 * 224 - 2))},
        // More written than the region holds: two's complement of a negative total.
        {10, 2048, 1, std::uint16_t(std::int32_t(10 - 255 * 1024))},
        {0, 1024 * 1024, 0, 0x0000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expectedRegionSum(c.dataSum, c.written, c.kilobytes), c.expected);
    }
    EXPECT_EQ(expectedRegionSum(10, 2048, 1), 0x040A);
}

TEST(UpgradeFirmware, EndOfFileRecordDoesNotEndTheFile) {
    UpgradeRig rig;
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
    rig.rtu.faults().atRequest[7] = RtuFault::Refusal;  // the region sum of attempt 1
    EXPECT_TRUE(rig.run());
    const auto requests = rig.requests();
    ASSERT_EQ(requests.size(), 14u);
    EXPECT_EQ(requests[3], rtu::writeBytesFrame(0x009000, "xy"));
    EXPECT_EQ(requests[10], rtu::writeBytesFrame(0x009000, "xy"));
    EXPECT_EQ(rig.rtu.bytesAt(0x009000, 2), QByteArray("xy"));
}

// A region-sum reply that never comes must not pass for agreement.
TEST(UpgradeFirmware, NoReplyToTheRegionChecksFailsTheAttempt) {
    for (int k : {6, 7}) {
        UpgradeRig rig;
        rig.useFile(h86::header() + h86::record(0, 0x8000, "ab") + h86::record(0, 0x8002, "cd"));
        rig.rtu.faults().silentFrom = k;
        EXPECT_FALSE(rig.run());
        EXPECT_NE(rig.statusTexts(), QStringList{}) ;
        EXPECT_FALSE(rig.statusTexts().contains(kComplete)) << k;
    }
}

TEST(UpgradeFirmware, VersionNotAcknowledgedAfterThreeSendsFailsTheAttempt) {
    UpgradeRig rig;
    rig.useFile(smallFile());
    for (int k : {3, 4, 5}) {
        rig.rtu.faults().atRequest[k] = RtuFault::Refusal;
    }
    EXPECT_TRUE(rig.run());
    const auto requests = rig.requests();
    EXPECT_EQ(requests[5], rtu::eraseSectorFrame(0x008000));  // nothing sent after the version
    EXPECT_EQ(rig.panel.attempts, (QStringList{"Working", "Retry: 1"}));
}

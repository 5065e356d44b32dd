/*
 * Runs the batch command against simulated units and judges it three ways: by exit code and
 * output, by the records file beside the job, and by the flash image a simulator leaves behind.
 * Both tests go through the same path: start a simulator, write a job CSV naming its port, run the
 * batch, stop the simulator, then read its image. In the second test three runs share one job path
 * and one port link, because the later runs are compared with what the earlier ones recorded.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>

#include "rtu/RtuProtocol.h"
#include "testsupport/H86.h"
#include "testsupport/ProgramRun.h"
#include "testsupport/SimProcess.h"

namespace {
// A file that cannot be opened reads as empty, so it shows up in the caller's check of size or
// content.
QByteArray readFile(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// ASSERT_TRUE returns from the function it stands in, which must be void. A failure here marks the
// test as failed but does not end the calling test. Truncate matters because the second test
// rewrites the same job file.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The bench's port as a link, like /dev/serial/by-id/..., pointed at one simulator after another:
// the same port with another unit on it.
void pointAt(const QString& link, const QString& device) {
    // QFile::link does not replace an existing file, so the old link goes first. On the first call
    // there is nothing to remove, which is why the result of remove is not checked.
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(device, link));
}
}  // namespace

// Two simulator programs on pseudo-terminals, one batch: both units upgraded and configured,
// each with its record, and what their flash holds afterwards.
TEST(BatchEndToEnd, TwoUnitsOverPseudoTerminals) {
    REQUIRE_PTY();
    QTemporaryDir folder;
    std::vector<std::unique_ptr<SimProcess>> sims;
    QStringList images;
    for (int i = 0; i < 2; ++i) {
        images << folder.filePath(QStringLiteral("rtu%1.bin").arg(i));
        // Unit 0 gets the MAC ending in 01, unit 1 the one ending in 02. Both start at 0138 while
        // the file carries 0142, so the versions before and after can be told apart.
        sims.push_back(std::make_unique<SimProcess>(
            QStringList{"--mac", QStringLiteral("00:A0:0F:00:01:0%1").arg(i + 1), "--main-version",
                        "0138", "--image", images.last()}));
        // The path goes into the job row and is compared with the record, so the test ends here
        // without one.
        ASSERT_FALSE(sims.back()->devicePath().isEmpty()) << sims.back()->failure().toStdString();
    }
    QByteArray image;
    // Bytes wrap at 256: i = 85 gives 255, i = 86 gives 258, stored as 2.
    for (int i = 0; i < 512; ++i) {
        image.append(char(i * 3));
    }
    // Segment 0x2000 times 16 is 0x020000, where the flash is compared below. 512 bytes at 16 a
    // record make 32 records.
    h86::write(folder.path(), QStringLiteral("fw.h86"),
               h86::header("0142") + h86::segment(0x2000) + h86::dataRecords(image, 0, 16) +
                   h86::endOfFile());
    // The upgrade file is named relative to the job file's folder.
    const QString job = folder.filePath(QStringLiteral("bench.csv"));
    QFile jobFile(job);
    ASSERT_TRUE(jobFile.open(QIODevice::WriteOnly));
    jobFile.write("# two units\nport,upgrade,node,ip,mask,gateway\n");
    for (int i = 0; i < 2; ++i) {
        jobFile.write(QStringLiteral("%1,fw.h86,%2,192.168.1.%3,255.255.255.0,192.168.1.254\n")
                          .arg(sims[i]->devicePath())
                          .arg(200 + i)
                          .arg(10 + i)
                          .toUtf8());
    }
    jobFile.close();

    const ProgramRun cli = runCli({"batch", job});
    const QString out = QString::fromUtf8(cli.outBytes);
    EXPECT_EQ(cli.exitCode, 0) << out.toStdString() << cli.errBytes.toStdString()
                               << cli.failure.toStdString();

    const QList<QByteArray> lines = readFile(job + ".records.jsonl").split('\n');
    ASSERT_EQ(lines.size(), 3);  // two records and the end of the last
    for (const QByteArray& line : lines.mid(0, 2)) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        const int i = record["line"].toInt() - 3;
        ASSERT_TRUE(i == 0 || i == 1) << line.toStdString();
        EXPECT_EQ(record["port"].toString(), sims[i]->devicePath());
        EXPECT_EQ(record["mac"].toString(), QStringLiteral("00:A0:0F:00:01:0%1").arg(i + 1));
        EXPECT_EQ(record["result"].toString(), "Complete");
        EXPECT_EQ(record["before"].toObject()["main"].toString(), "01.38");
        EXPECT_EQ(record["after"].toObject()["main"].toString(), "01.42");
        EXPECT_EQ(record["steps"].toArray().size(), 4);
        EXPECT_TRUE(out.contains(sims[i]->devicePath() + ": result Complete\n"));
    }

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sims[i]->stop(), 0);
        const QByteArray flash = readFile(images[i]);
        // The full size is asserted first because the node address below is read by index.
        ASSERT_EQ(flash.size(), qsizetype(rtu::kFlashEnd));
        EXPECT_EQ(flash.mid(rtu::kMainVersion, 2), QByteArray::fromHex("0142"));
        EXPECT_EQ(flash.mid(0x020000, image.size()), image);
        // Where char is signed, 200 would read as -56 without the cast.
        EXPECT_EQ(std::uint8_t(flash[rtu::kNodeAddress]), 200 + i);
        EXPECT_EQ(flash.mid(rtu::kIpAddress, 4),
                  QByteArray::fromHex(i == 0 ? "c0a8010a" : "c0a8010b"));
    }
}

// The job's IP address changed after a complete run: the unit gets the new one. Then the next
// unit is on the port with the same job: it is worked on, not passed over for the first one.
TEST(BatchEndToEnd, ARerunWritesAChangedRowAndWorksOnTheNextUnitOnThePort) {
    REQUIRE_PTY();
    QTemporaryDir folder;
    const QString port = folder.filePath(QStringLiteral("bench-port"));
    const QString job = folder.filePath(QStringLiteral("bench.csv"));
    const auto jobWithIp = [&](const char* ip) {
        writeFile(job, "port,node,ip,mask,gateway\n" + port.toUtf8() + ",150," + ip +
                           ",255.255.255.0,192.168.1.254\n");
    };
    const auto sim = [&](const char* mac, const QString& image) {
        return std::make_unique<SimProcess>(QStringList{"--mac", mac, "--image", image});
    };

    const QString firstImage = folder.filePath(QStringLiteral("first.bin"));
    std::unique_ptr<SimProcess> first = sim("00:A0:0F:00:01:01", firstImage);
    ASSERT_FALSE(first->devicePath().isEmpty()) << first->failure().toStdString();
    // The job names the link, not the simulator's own path, so its text can stay the same when the
    // unit behind it changes.
    pointAt(port, first->devicePath());
    jobWithIp("192.168.1.10");
    ProgramRun cli = runCli({"batch", job});
    ASSERT_EQ(cli.exitCode, 0) << cli.outBytes.toStdString() << cli.errBytes.toStdString();

    jobWithIp("192.168.1.20");
    cli = runCli({"batch", job});
    EXPECT_EQ(cli.exitCode, 0) << cli.outBytes.toStdString() << cli.errBytes.toStdString();
    EXPECT_TRUE(
        cli.outBytes.contains((port + ": line 2 changed since the earlier run; redone\n").toUtf8()))
        << cli.outBytes.toStdString();
    EXPECT_EQ(first->stop(), 0);
    // 0x14 is 20: the address of the second job, not the 10 of the first.
    EXPECT_EQ(readFile(firstImage).mid(rtu::kIpAddress, 4), QByteArray::fromHex("c0a80114"));

    const QString nextImage = folder.filePath(QStringLiteral("next.bin"));
    std::unique_ptr<SimProcess> next = sim("00:A0:0F:00:01:02", nextImage);
    ASSERT_FALSE(next->devicePath().isEmpty()) << next->failure().toStdString();
    pointAt(port, next->devicePath());
    cli = runCli({"batch", job});
    EXPECT_EQ(cli.exitCode, 0) << cli.outBytes.toStdString() << cli.errBytes.toStdString();
    EXPECT_TRUE(cli.outBytes.contains(
        (port + ": another RTU is on this port (00:A0:0F:00:01:02; the earlier run's was "
                "00:A0:0F:00:01:01); redone\n")
            .toUtf8()))
        << cli.outBytes.toStdString();
    EXPECT_EQ(next->stop(), 0);
    const QByteArray flash = readFile(nextImage);
    ASSERT_EQ(flash.size(), qsizetype(rtu::kFlashEnd));
    EXPECT_EQ(flash.mid(rtu::kIpAddress, 4), QByteArray::fromHex("c0a80114"));
    EXPECT_EQ(std::uint8_t(flash[rtu::kNodeAddress]), 150);
    // Three runs of a one-row job leave three lines, so later runs add to the records and do not
    // replace them.
    EXPECT_EQ(readFile(job + ".records.jsonl").count('\n'), 3);
}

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
QByteArray readFile(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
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
        sims.push_back(std::make_unique<SimProcess>(
            QStringList{"--mac", QStringLiteral("00:A0:0F:00:01:0%1").arg(i + 1), "--main-version",
                        "0138", "--image", images.last()}));
        ASSERT_FALSE(sims.back()->devicePath().isEmpty()) << sims.back()->failure().toStdString();
    }
    QByteArray image;
    for (int i = 0; i < 512; ++i) {
        image.append(char(i * 3));
    }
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
        ASSERT_EQ(flash.size(), qsizetype(rtu::kFlashEnd));
        EXPECT_EQ(flash.mid(rtu::kMainVersion, 2), QByteArray::fromHex("0142"));
        EXPECT_EQ(flash.mid(0x020000, image.size()), image);
        EXPECT_EQ(std::uint8_t(flash[rtu::kNodeAddress]), 200 + i);
        EXPECT_EQ(flash.mid(rtu::kIpAddress, 4),
                  QByteArray::fromHex(i == 0 ? "c0a8010a" : "c0a8010b"));
    }
}

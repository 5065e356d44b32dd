#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "link/DiagnosticLog.h"

namespace {
QByteArray readFile(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
}  // namespace

TEST(DiagnosticLog, StartEmptiesTheFileAndWritesTheHeader) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LogFile.txt"));
    {
        QFile old(path);
        old.open(QIODevice::WriteOnly);
        old.write("lines from an earlier run\r\n");
    }
    DiagnosticLog log(path);
    EXPECT_TRUE(log.startNew());
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(readFile(path), QByteArray("\"Brevantor Debug File\"\r\n"));
}

TEST(DiagnosticLog, AppendsLinesByTheLineRule) {
    QTemporaryDir dir;
    DiagnosticLog log(dir.filePath(QStringLiteral("LogFile.txt")));
    log.startNew();
    ASSERT_TRUE(log.openForAppend());
    log.writeLines({QStringLiteral("tx: 2 "), QStringLiteral("rx: ")}, true);
    // Every line is on disk at once, without a close.
    EXPECT_EQ(readFile(log.path()),
              QByteArray("\"Brevantor Debug File\"\r\n\"tx: 2 \"\r\n\"rx: \"\r\n\r\n"));
    log.close();
}

TEST(DiagnosticLog, UnwritableLocationIsReportedOnceAndNeverStopsTheCaller) {
    QTemporaryDir dir;
    DiagnosticLog log(dir.filePath(QStringLiteral("missing-folder/LogFile.txt")));
    QStringList told;
    log.setTroubleHandler([&](const QString& t) { told << t; });
    EXPECT_FALSE(log.startNew());
    EXPECT_EQ(told.size(), 1);
    EXPECT_FALSE(log.openForAppend());
    log.writeLine(QStringLiteral("tx: 2 "));
    log.writeLine(QStringLiteral("rx: "));
    EXPECT_EQ(told.size(), 2);  // once for the start, once for this operation
    EXPECT_TRUE(told.last().contains(QStringLiteral("LogFile.txt")));
}

TEST(DiagnosticLog, FullDiskIsReportedOnce) {
    if (!QFile::exists(QStringLiteral("/dev/full"))) {
        GTEST_SKIP() << "no /dev/full here";
    }
    DiagnosticLog log(QStringLiteral("/dev/full"));
    QStringList told;
    log.setTroubleHandler([&](const QString& t) { told << t; });
    ASSERT_TRUE(log.openForAppend());
    log.writeLine(QStringLiteral("tx: 2 "));
    log.writeLine(QStringLiteral("rx: "));
    log.close();
    EXPECT_EQ(told.size(), 1);
}

// This test program lives outside the folder the programs were built in, as an installed
// copy does; such a copy never writes beside itself, even where it could.
TEST(DiagnosticLog, ProgramOutsideItsBuildFolderLogsInThePerUserDataFolder) {
    ASSERT_TRUE(QFileInfo(QCoreApplication::applicationDirPath()).isWritable());
    const QString userFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    EXPECT_EQ(DiagnosticLog::defaultFolder(), userFolder);
    EXPECT_TRUE(QFileInfo(userFolder).isDir());
    EXPECT_EQ(DiagnosticLog::defaultPath(),
              QDir(userFolder).filePath(QStringLiteral("LogFile.txt")));
}

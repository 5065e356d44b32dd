#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>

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

// Between operations the file stays closed; a line written then is appended on its own.
TEST(DiagnosticLog, LineWrittenWhileClosedLandsAndLeavesTheFileClosed) {
    QTemporaryDir dir;
    DiagnosticLog log(dir.filePath(QStringLiteral("LogFile.txt")));
    QStringList told;
    log.setTroubleHandler([&](const QString& t) { told << t; });
    ASSERT_TRUE(log.startNew());
    log.writeLine(QStringLiteral("text"));
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(readFile(log.path()), QByteArray("\"Brevantor Debug File\"\r\n\"text\"\r\n"));

    // Had the file stayed open, the next line would go to the removed one and the path would
    // stay empty.
    ASSERT_TRUE(QFile::remove(log.path()));
    log.writeLines({QStringLiteral("rx: ")}, true);
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(readFile(log.path()), QByteArray("\"rx: \"\r\n\r\n"));
    EXPECT_TRUE(told.isEmpty());
}

// Lines written while the log is closed each try the file again, yet the operator hears of
// the trouble once; a file that can be written again takes the lines again.
TEST(DiagnosticLog, ClosedLogThatCannotBeWrittenIsReportedOnce) {
    struct Case {
        const char* name;
        std::function<QString(const QTemporaryDir&)> path;
    };
    const Case cases[] = {
        {"a folder of the file's name",
         [](const QTemporaryDir& dir) {
             const QString path = dir.filePath(QStringLiteral("LogFile.txt"));
             QDir().mkpath(path);
             return path;
         }},
        {"a missing folder",
         [](const QTemporaryDir& dir) {
             return dir.filePath(QStringLiteral("missing-folder/LogFile.txt"));
         }},
        {"a full disk", [](const QTemporaryDir&) { return QStringLiteral("/dev/full"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = c.path(dir);
        if (path == QStringLiteral("/dev/full") && !QFile::exists(path)) {
            continue;
        }
        DiagnosticLog log(path);
        QStringList told;
        log.setTroubleHandler([&](const QString& t) { told << t; });
        log.writeLine(QStringLiteral("tx: 2 "));
        log.writeLines({QStringLiteral("rx: ")}, true);
        log.writeLatin1Lines({"tx: 3 "}, false);
        EXPECT_FALSE(log.isOpen());
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told.first().contains(QDir::toNativeSeparators(path)));
    }
}

TEST(DiagnosticLog, ClosedLogWritesAgainOnceTheFileCanBeWritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LogFile.txt"));
    ASSERT_TRUE(QDir().mkpath(path));
    DiagnosticLog log(path);
    QStringList told;
    log.setTroubleHandler([&](const QString& t) { told << t; });
    log.writeLine(QStringLiteral("lost"));
    ASSERT_TRUE(QDir().rmdir(path));
    log.writeLine(QStringLiteral("kept"));
    EXPECT_EQ(readFile(path), QByteArray("\"kept\"\r\n"));
    EXPECT_EQ(told.size(), 1);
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

/*
 * Checks how a regular file is read under a size cap, which refusal text comes back for other
 * paths, and how a size is put into words.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "files/RegularFile.h"

namespace {

// The file closes when the function returns, so its bytes are on disk before the caller uses the
// path.
QString written(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

TEST(RegularFile, ReadsAFileUpToItsCapAndRefusesOneByteMore) {
    QTemporaryDir dir;
    QString problem;
    // The cap is inclusive: 1024 bytes pass under a cap of 1024, and 1025 do not.
    const auto atCap = files::readRegular(written(dir, "a", QByteArray(1024, 'x')), 1024, &problem);
    ASSERT_TRUE(atCap) << problem.toStdString();
    EXPECT_EQ(atCap->size(), 1024);

    const QString over = written(dir, "b", QByteArray(1025, 'x'));
    EXPECT_FALSE(files::readRegular(over, 1024, &problem));
    // The message names the cap, 1024 bytes as 1 KiB, not the size of the file.
    EXPECT_TRUE(problem.contains(QStringLiteral("larger than 1 KiB"))) << problem.toStdString();
}

TEST(RegularFile, RefusesWhatIsNoRegularFileWithWhy) {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    const struct {
        QString path;
        const char* says;
    } cases[] = {
        {dir.filePath(QStringLiteral("sub")), "not a regular file"},
        {dir.filePath(QStringLiteral("absent")), "does not exist"},
        {QString(), "No file was named"},
    };
    for (const auto& c : cases) {
        QString problem;
        // An empty path has its own message, apart from that of an absent file.
        EXPECT_FALSE(files::readRegular(c.path, 100, &problem)) << c.path.toStdString();
        EXPECT_TRUE(problem.contains(QLatin1String(c.says))) << problem.toStdString();
    }
}

TEST(RegularFile, SizeTextNamesWholeUnits) {
    EXPECT_EQ(files::sizeText(64 * 1024), QStringLiteral("64 KiB"));
    EXPECT_EQ(files::sizeText(16 * 1024 * 1024), QStringLiteral("16 MiB"));
    // 1000 is no multiple of 1024, so it is given in bytes.
    EXPECT_EQ(files::sizeText(1000), QStringLiteral("1000 bytes"));
}

}  // namespace

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>

#include "files/RegularFile.h"

namespace {

// Endless and waiting files: each must be refused at once, never read or waited on.
TEST(RegularFileLinux, RefusesDevicesAndPipesWithoutWaiting) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("SHA256SUMS"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& path : {QStringLiteral("/dev/zero"), QStringLiteral("/dev/null"), fifo}) {
        QString problem;
        EXPECT_FALSE(files::readRegular(path, 1 << 20, &problem)) << path.toStdString();
        EXPECT_TRUE(problem.contains(QStringLiteral("not a regular file")))
            << problem.toStdString();
    }
}

}  // namespace

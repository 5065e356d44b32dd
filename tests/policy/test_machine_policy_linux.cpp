#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include "policy/MachinePolicy.h"

namespace {

// A pipe where the policy should be is read as no policy at all would be a way round it: it is
// a policy that cannot be read, which refuses every change, and it is never waited on.
TEST(MachinePolicyLinux, APipeInThePolicysPlaceIsAProblemNotAWait) {
    QTemporaryDir folder;
    const QString fifo = folder.filePath(QStringLiteral("policy.conf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const policy::MachinePolicy read =
        policy::MachinePolicy::readFrom({fifo, QSettings::IniFormat, fifo});
    EXPECT_TRUE(read.problem().contains(QStringLiteral("not a regular file")))
        << read.problem().toStdString();
}

}  // namespace

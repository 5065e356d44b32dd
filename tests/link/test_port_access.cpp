/*
 * Checks the advice for a device the user can't open, and the facts that advice is drawn from. The
 * parameterised cases hand made-up DeviceAccess values to port_access::advice, so they need no
 * device and no real group. A Unix test then lets accessOf read a temporary file, first as created
 * and then with its permissions taken away.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "link/PortAccess.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using port_access::DeviceAccess;

// The braces of a case fill in whether the device exists, whether it may be opened, its group, the
// user, and whether the user was already added to that group.
struct AdviceCase {
    const char* name;
    DeviceAccess access;
    const char* advice;
};

class PortAdvice : public testing::TestWithParam<AdviceCase> {};

TEST_P(PortAdvice, SaysWhatIsWrongAndHowToFixIt) {
    EXPECT_EQ(port_access::advice("/dev/ttyUSB0", GetParam().access),
              QString::fromUtf8(GetParam().advice));
}

// Empty advice means there is nothing to say about access, which holds for a missing device as
// well as for a permitted one. The case names become part of the test names, so they keep to
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Devices, PortAdvice,
    testing::Values(
        AdviceCase{"Missing", {false, false, "dialout", "ana", false}, ""},
        AdviceCase{"Permitted", {true, true, "dialout", "ana", false}, ""},
        AdviceCase{"NotInTheGroup",
                   {true, false, "dialout", "ana", false},
                   "/dev/ttyUSB0 belongs to the group dialout, and ana is not in it. Add the user "
                   "once with \"sudo adduser ana dialout\", then log out and in again."},
        AdviceCase{"AddedButNotLoggedInAgain",
                   {true, false, "dialout", "ana", true},
                   "/dev/ttyUSB0 belongs to the group dialout, and ana was added to it after this "
                   "session began: log out and in again."},
        AdviceCase{"GroupUnknown",
                   {true, false, "", "", false},
                   "/dev/ttyUSB0 exists, but this user may not open it, and no group grants "
                   "access to it: ask the administrator for access to the device."}),
    [](const testing::TestParamInfo<AdviceCase>& info) { return info.param.name; });

#ifdef Q_OS_UNIX
TEST(PortAccess, ReadsTheDevicesModeAndGroup) {
    QTemporaryDir folder;
    const QString path = folder.filePath("ttyFAKE0");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(port_access::accessOf(path).permitted);
    EXPECT_FALSE(port_access::accessOf(folder.filePath("absent")).exists);
    EXPECT_TRUE(port_access::advice(folder.filePath("absent")).isEmpty());

    // With no permission bits even the owner is refused. Root passes over the bits, hence the
    // skip, placed after the checks that hold for root too.
    file.setPermissions(QFileDevice::Permissions{});
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may open any device";
    }
    const DeviceAccess access = port_access::accessOf(path);
    EXPECT_TRUE(access.exists);
    EXPECT_FALSE(access.permitted);
    EXPECT_TRUE(access.group.isEmpty());  // no group may open it
    EXPECT_TRUE(port_access::advice(path).startsWith(path + " exists, but "));
}
#endif

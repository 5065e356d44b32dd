/*
 * Checks how a port is chosen and opened on a Link, and which values a port accepts. selectComPort
 * switches the number and openPort keeps it; on opening, both bring back the fixed line settings,
 * and a failure gives one warning. The tests run on a SimRig, whose simulated port can be
 * unplugged or told which ports exist. The last two cover the LineSettings parser and the port's
 * own checks on settings, handshaking and number.
 */
#include <gtest/gtest.h>

#include "link/PortSelection.h"
#include "testsupport/SimRig.h"

namespace {
// warnings refers into rig, so rig has to stay declared before it.
struct Selector {
    SimRig rig;
    const QStringList& warnings = rig.events.warnings;
    bool select(int n) { return selectComPort(rig.link, n); }
};
}  // namespace

TEST(PortSelection, SamePortStaysOpenAndGetsFixedSettingsAgain) {
    Selector s;
    // Moved away from the fixed values first; otherwise the checks below would hold even if the
    // selection set nothing.
    ASSERT_TRUE(s.rig.port.setSettings(QStringLiteral("9600,E,7,2")));
    ASSERT_TRUE(s.rig.port.setHandshaking(2));
    const int opens = s.rig.port.openCount();
    EXPECT_TRUE(s.select(1));
    EXPECT_TRUE(s.rig.port.isOpen());
    EXPECT_EQ(s.rig.port.openCount(), opens);
    EXPECT_EQ(s.rig.port.settings(), QStringLiteral("19200,N,8,1"));
    EXPECT_EQ(s.rig.port.handshaking(), 0);
    EXPECT_TRUE(s.warnings.isEmpty());
}

TEST(PortSelection, AnotherPortClosesTheFirstAndOpensTheNew) {
    Selector s;
    EXPECT_TRUE(s.select(3));
    EXPECT_EQ(s.rig.port.portNumber(), 3);
    EXPECT_TRUE(s.rig.port.isOpen());
    // The rig starts with its port open, which is the first of the two openings.
    EXPECT_EQ(s.rig.port.openCount(), 2);
}

TEST(PortSelection, MissingPortWarnsOnceAndStaysClosedWithTheNewNumber) {
    Selector s;
    s.rig.port.setExistingPorts({1});
    EXPECT_FALSE(s.select(4));
    EXPECT_EQ(s.warnings.size(), 1);
    EXPECT_TRUE(s.warnings.first().contains(QStringLiteral("COM4")));
    // The new number stays although the opening failed, so choosing 4 again tries the same port.
    EXPECT_EQ(s.rig.port.portNumber(), 4);
    EXPECT_FALSE(s.rig.port.isOpen());
    // The same item again retries the opening.
    s.rig.port.setExistingPorts({1, 4});
    EXPECT_TRUE(s.select(4));
    EXPECT_TRUE(s.rig.port.isOpen());
}

// The command line opens the device it names as it is, without choosing a port number.
TEST(PortSelection, OpenPortOpensAClosedPortWithTheFixedSettingsOnItsOwnNumber) {
    Selector s;
    s.rig.port.close();
    ASSERT_TRUE(s.rig.port.setSettings(QStringLiteral("9600,E,7,2")));
    EXPECT_TRUE(openPort(s.rig.link));
    EXPECT_TRUE(s.rig.port.isOpen());
    EXPECT_EQ(s.rig.port.portNumber(), 1);
    EXPECT_EQ(s.rig.port.settings(), QStringLiteral("19200,N,8,1"));
    EXPECT_EQ(s.rig.port.handshaking(), 0);

    s.rig.port.close();
    s.rig.port.unplug();
    EXPECT_FALSE(openPort(s.rig.link));
    EXPECT_EQ(s.warnings.size(), 1);
    EXPECT_FALSE(s.rig.port.isOpen());
}

TEST(LineSettings, StrictParsing) {
    struct Case {
        const char* text;
        bool valid;
    };
    // The rate must be a known one, so 19201 is refused, and a space after a comma is refused too.
    // Parity may be in either case and is written back as a capital.
    const std::vector<Case> cases{
        {"19200,N,8,1", true}, {"9600,e,7,2", true},   {"115200,O,8,1.5", true},
        {"19200,N,8", false},  {"19200,X,8,1", false}, {"19201,N,8,1", false},
        {"", false},           {"19200,N,9,1", false}, {"19200, N,8,1", false},
        {"abc", false},        {"19200,N,8,3", false}, {"-19200,N,8,1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LineSettings::parse(QString::fromLatin1(c.text)).has_value(), c.valid) << c.text;
    }
    EXPECT_EQ(LineSettings::parse(QStringLiteral("9600,e,7,2"))->toString(),
              QStringLiteral("9600,E,7,2"));
}

TEST(SerialPortBase, RejectsBadValuesWithTheComponentsText) {
    SimRig rig;
    // Closed first because the number can't change while the port is open; 0 and 17 would then be
    // refused for the wrong reason.
    rig.port.close();
    EXPECT_FALSE(rig.port.setSettings(QStringLiteral("fast")));
    EXPECT_FALSE(rig.port.errorString().isEmpty());
    EXPECT_FALSE(rig.port.setHandshaking(7));
    EXPECT_FALSE(rig.port.setPortNumber(0));
    EXPECT_FALSE(rig.port.setPortNumber(17));
    EXPECT_TRUE(rig.port.setPortNumber(16));
    // The simulated port opens just the numbers listed here, so 16 must be among them.
    rig.port.setExistingPorts({16});
    ASSERT_TRUE(rig.port.open());
    EXPECT_FALSE(rig.port.setPortNumber(2));  // not while open
}

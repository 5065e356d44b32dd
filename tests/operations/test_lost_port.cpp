#include <gtest/gtest.h>

#include <functional>

#include "operations/IpAddressDownload.h"
#include "operations/NodeAddressDownload.h"
#include "operations/ReadCurrentSettings.h"
#include "testsupport/ClosingPort.h"
#include "testsupport/SimRig.h"

// A device pulled out during an operation: the port's own text once, nothing more sent, the
// operation's failure status, and the MAC address either untouched or erased with its recovery
// line on disk.

namespace {
struct LostPortCase {
    const char* name;
    std::function<bool(Link&, RecordingPanel&)> run;
    QString failed;
    std::vector<std::size_t> lostDuring;  // request numbers, counting from 1
};

void PrintTo(const LostPortCase& c, std::ostream* os) {
    *os << c.name;
}

class LostPort : public testing::TestWithParam<LostPortCase> {};

TEST_P(LostPort, OneWarningAndNothingMoreSent) {
    const LostPortCase& c = GetParam();
    for (std::size_t k : c.lostDuring) {
        SCOPED_TRACE(testing::Message() << "lost during request " << k);
        SimRig rig;
        const QByteArray mac = rig.rtu.bytesAt(0x5FF0, 6);
        ClosingPort port(rig.port);
        Link link(port, rig.clock, rig.log, {},
                  [&rig](const QString& text) { rig.panel.warn(text); });
        link.setRecoveryPath(rig.link.recoveryPath());
        rig.port.setOnWait([&] {
            if (rig.requests().size() == k) {
                rig.port.unplug();
            }
        });
        EXPECT_FALSE(c.run(link, rig.panel));
        EXPECT_EQ(rig.requests().size(), k);
        EXPECT_EQ(rig.panel.warnings, QStringList{"The device was removed"});
        EXPECT_EQ(rig.panel.lastStatus(), (RecordingPanel::Status{c.failed, Colour::Red}));
        EXPECT_LE(rig.panel.attempts.size(), 1);
        EXPECT_TRUE(rig.panel.buttonsEnabled);
        const QByteArray now = rig.rtu.bytesAt(0x5FF0, 6);
        EXPECT_TRUE(now == mac || now == QByteArray(6, char(0xFF))) << now.toHex(' ').toStdString();

        // Pressed again without choosing the port again: the closed port says so.
        rig.panel.warnings.clear();
        EXPECT_FALSE(c.run(link, rig.panel));
        EXPECT_EQ(rig.requests().size(), k);
        EXPECT_EQ(rig.panel.warnings, QStringList{SerialPortBase::portNotOpenText()});
        EXPECT_EQ(rig.panel.lastStatus(), (RecordingPanel::Status{c.failed, Colour::Red}));
    }
}

// Request numbers of a good run: the readout reads each of 13 words twice; the node download
// reads 9 words twice (1-18), erases (19-20), writes (21-23) and reads back (24-43); the IP
// download reads 4 words twice (1-8), erases (9-10), writes (11-13) and reads back (14-33).
INSTANTIATE_TEST_SUITE_P(
    Operations, LostPort,
    testing::Values(
        LostPortCase{"ReadCurrentSettings",
                     [](Link& link, RecordingPanel& panel) {
                         return ReadCurrentSettings(link, panel).complete;
                     },
                     readout::kFailed,
                     {1, 2, 14, 26}},
        LostPortCase{"DownloadNodeAddress",
                     [](Link& link, RecordingPanel& panel) {
                         return DownloadNodeAddress(link, panel, "200");
                     },
                     nodeDownload::kFailed,
                     {1, 6, 19, 20, 22, 30, 43}},
        LostPortCase{
            "SaveIpAddress",
            [](Link& link, RecordingPanel& panel) {
                return SaveIpAddress(link, panel, {"10.1.2.30", "255.255.255.0", "10.1.2.1"});
            },
            ipDownload::kFailed,
            {1, 4, 9, 12, 20, 33}}),
    [](const testing::TestParamInfo<LostPortCase>& info) { return std::string(info.param.name); });
}  // namespace

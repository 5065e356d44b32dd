#include <gtest/gtest.h>

#include "testsupport/OperationTable.h"
#include "testsupport/SimRig.h"

// A device pulled out during an operation, at every request a good run makes: the port's own
// text once, nothing more sent, the operation's failure status, and the MAC address either
// untouched or erased with its recovery line on disk.

namespace {
using optable::Operation;

class LostPort : public testing::TestWithParam<Operation> {};

std::size_t requestsOfAGoodRun(const Operation& operation) {
    SimRig rig;
    optable::prepare(rig.rtu);
    EXPECT_TRUE(operation.run({rig.op(), rig.folder.path()}));
    return rig.requests().size();
}

TEST_P(LostPort, OneWarningAndNothingMoreSent) {
    const Operation& operation = GetParam();
    const std::size_t requests = requestsOfAGoodRun(operation);
    ASSERT_GT(requests, 0u);
    for (std::size_t k = 1; k <= requests; ++k) {
        SCOPED_TRACE(testing::Message() << "lost during request " << k);
        SimRig rig;
        optable::prepare(rig.rtu);
        rig.port.closeOnLoss();
        rig.port.setOnWait([&] {
            if (rig.requests().size() == k) {
                rig.port.unplug();
            }
        });
        EXPECT_FALSE(operation.run({rig.op(), rig.folder.path()}));
        EXPECT_EQ(rig.requests().size(), k);
        EXPECT_EQ(rig.events.warnings, QStringList{"The device was removed"});
        EXPECT_EQ(rig.events.lastStage(), (RecordingEvents::Stage{operation.failed, Colour::Red}));
        EXPECT_LE(rig.events.attempts.size(), 1);
        EXPECT_FALSE(rig.log.isOpen());
        const QByteArray now = rig.rtu.bytesAt(0x5FF0, 6);
        EXPECT_TRUE(now == optable::kOldMac || now == QByteArray(6, char(0xFF)))
            << now.toHex(' ').toStdString();

        // Pressed again without choosing the port again: the closed port says so.
        rig.events.warnings.clear();
        EXPECT_FALSE(operation.run({rig.op(), rig.folder.path()}));
        EXPECT_EQ(rig.requests().size(), k);
        EXPECT_EQ(rig.events.warnings, QStringList{SerialPortBase::portNotOpenText()});
        EXPECT_EQ(rig.events.lastStage(), (RecordingEvents::Stage{operation.failed, Colour::Red}));
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, LostPort, testing::ValuesIn(optable::operations()),
                         [](const testing::TestParamInfo<Operation>& info) {
                             return std::string(info.param.name);
                         });
}  // namespace

#include <gtest/gtest.h>

#include <algorithm>

#include "testsupport/OperationTable.h"
#include "testsupport/SimRig.h"

// Every operation that erases, cut off by a silent RTU before, at and after its first erase: the
// operator is told the next step only where an erase may have been carried out, once, after the
// failed end. An erase unanswered by an RTU that never answered at all tells none.

namespace {
using optable::Operation;

bool erases(const Operation& operation) {
    return std::find(operation.commands.begin(), operation.commands.end(),
                     rtu::Command::EraseSector) != operation.commands.end();
}

std::vector<Operation> erasingOperations() {
    std::vector<Operation> found;
    std::copy_if(optable::operations().begin(), optable::operations().end(),
                 std::back_inserter(found), erases);
    return found;
}

// The number of the first erase request of a good run, counted from 1.
int firstErase(const Operation& operation) {
    SimRig rig;
    optable::prepare(rig.rtu);
    EXPECT_TRUE(operation.run({rig.op(), rig.folder.path()}));
    const std::vector<QByteArray> frames = rig.requests();
    const auto erase = std::find_if(frames.begin(), frames.end(), [](const QByteArray& frame) {
        return frame.size() > 2 && std::uint8_t(frame[2]) == rtu::Command::EraseSector;
    });
    return erase == frames.end() ? 0 : int(erase - frames.begin()) + 1;
}

struct Cut {
    const char* name;
    int fromErase;  // the RTU falls silent this many requests after the first erase
    bool erased;    // the erase was carried out and acknowledged
};

const Cut kCuts[] = {
    {"BeforeTheErase", -1, false},
    {"AtTheErase", 0, false},
    {"AfterTheErase", 1, true},
};

class NextStep : public testing::TestWithParam<Operation> {};

TEST_P(NextStep, SaidOnlyWhereAnEraseWentOut) {
    const Operation& operation = GetParam();
    const int erase = firstErase(operation);
    ASSERT_GT(erase, 0);
    const bool firmware = operation.commands.front() == rtu::Command::EraseSector;
    const QString erasedText = firmware ? upgrade::kFirmwareErased : config::kBlockErased;
    const QString mayBeText = firmware ? upgrade::kFirmwareMayBeErased : config::kBlockMayBeErased;
    for (const Cut& cut : kCuts) {
        SCOPED_TRACE(cut.name);
        const int silentFrom = erase + cut.fromErase;
        if (silentFrom < 1) {
            continue;  // the upgrade erases first
        }
        // Only an RTU that had answered may have carried out an erase it did not answer.
        const bool said = cut.erased || (cut.fromErase == 0 && silentFrom > 1);
        SimRig rig;
        optable::prepare(rig.rtu);
        rig.rtu.faults().silentFrom = silentFrom;
        EXPECT_FALSE(operation.run({rig.op(), rig.folder.path()}));
        EXPECT_EQ(!rig.rtu.erases().empty(), cut.erased);
        EXPECT_EQ(rig.events.lastStage(), (RecordingEvents::Stage{operation.failed, Colour::Red}));
        if (!said) {
            EXPECT_EQ(rig.events.nextSteps, QStringList());
            continue;
        }
        EXPECT_EQ(rig.events.nextSteps, QStringList{cut.erased ? erasedText : mayBeText});
        // Once the operation has ended: after its last status.
        EXPECT_TRUE(rig.events.order.last().startsWith(QStringLiteral("next ")))
            << rig.events.order.join('|').toStdString();
    }
}

TEST_P(NextStep, NotSaidWhenTheChangeCompletes) {
    SimRig rig;
    optable::prepare(rig.rtu);
    EXPECT_TRUE(GetParam().run({rig.op(), rig.folder.path()}));
    EXPECT_EQ(rig.events.nextSteps, QStringList());
}

INSTANTIATE_TEST_SUITE_P(Operations, NextStep, testing::ValuesIn(erasingOperations()),
                         [](const testing::TestParamInfo<Operation>& info) {
                             return std::string(info.param.name);
                         });
}  // namespace

// A refused erase is one the RTU did not carry out: no next step, however often it was refused.
TEST(NextStep, RefusedUpgradeEraseTellsNone) {
    SimRig rig;
    optable::prepare(rig.rtu);
    for (int request = 1; request <= 40; ++request) {
        rig.rtu.faults().atRequest[request] = RtuFault::Refusal;
    }
    EXPECT_FALSE(UpgradeFirmware(
        rig.op(), optable::fileIn(rig.folder.path(), "fw.h86", optable::kUpgradeText)));
    ASSERT_LT(rig.requests().size(), 40u);
    EXPECT_TRUE(rig.rtu.erases().empty());
    EXPECT_EQ(rig.events.lastStage().text, upgrade::kUpgradeFailed);
    EXPECT_EQ(rig.events.nextSteps, QStringList());
}

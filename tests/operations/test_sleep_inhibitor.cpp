#include <gtest/gtest.h>

#include "operations/ReadCurrentSettings.h"
#include "operations/SleepInhibitor.h"
#include "testsupport/CountingSleep.h"
#include "testsupport/OperationTable.h"
#include "testsupport/SimRig.h"

// The session holds the computer awake for a job that changes the RTU, from its first change to
// its end; where it cannot, it says so once and the job runs all the same.

namespace {
struct SleepRig : SimRig {
    SleepRig() { session.setSleepInhibitor(std::make_unique<CountingSleep>(counts)); }

    // A job of `operation` that notes how many holds there are before and after its change may
    // begin.
    DeviceSession::Outcome run(history::Operation operation, bool succeeds = true) {
        return session.run(events, DeviceSession::Port::AsSelected,
                           jobOf(
                               [this, succeeds](const OperationContext& op) {
                                   heldBeforeChange = counts->held;
                                   QString refusal;
                                   EXPECT_TRUE(beforeChange(op, &refusal));
                                   heldDuringWork = counts->held;
                                   return succeeds;
                               },
                               operation));
    }

    std::shared_ptr<CountingSleep::Counts> counts = std::make_shared<CountingSleep::Counts>();
    int heldBeforeChange = -1;
    int heldDuringWork = -1;
};
}  // namespace

TEST(SleepInhibitor, HeldForAChangeOnlyAndReleasedAtItsEnd) {
    const struct {
        history::Operation operation;
        bool succeeds;
        int held;
    } cases[] = {
        {history::Operation::Read, true, 0},       {history::Operation::Verify, true, 0},
        {history::Operation::Backup, true, 0},     {history::Operation::Upgrade, true, 1},
        {history::Operation::Upgrade, false, 1},   {history::Operation::NodeAddress, true, 1},
        {history::Operation::IpAddress, false, 1}, {history::Operation::Restore, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(history::operationName(c.operation).toStdString() +
                     (c.succeeds ? " complete" : " failed"));
        ASSERT_EQ(history::changesRtu(c.operation), c.held == 1);
        SleepRig rig;
        const DeviceSession::Outcome outcome = rig.run(c.operation, c.succeeds);
        EXPECT_EQ(outcome.complete, c.succeeds);
        EXPECT_EQ(rig.heldBeforeChange, 0);
        EXPECT_EQ(rig.heldDuringWork, c.held);
        EXPECT_EQ(rig.counts->taken, c.held);
        EXPECT_EQ(rig.counts->held, 0);
        EXPECT_TRUE(rig.events.warnings.isEmpty()) << rig.events.warnings.join('|').toStdString();
    }
}

TEST(SleepInhibitor, UnavailableIsOneWarningAndNoFailure) {
    SleepRig rig;
    rig.counts->available = false;
    EXPECT_TRUE(rig.run(history::Operation::Upgrade).complete);
    EXPECT_TRUE(rig.run(history::Operation::NodeAddress).complete);
    EXPECT_TRUE(rig.run(history::Operation::Read).complete);
    EXPECT_EQ(rig.events.warnings, QStringList{sleepNotHeldText(QStringLiteral("no system bus"))});
    EXPECT_EQ(rig.counts->taken, 0);
}

TEST(SleepInhibitor, HeldThroughARealUpgradeOfTheSimulatedRtu) {
    SleepRig rig;
    optable::prepare(rig.rtu);
    int leastHeld = 99;
    rig.port.setOnWait([&] { leastHeld = std::min(leastHeld, rig.counts->held); });
    const QString file = optable::fileIn(rig.folder.path(), "fw.h86", optable::kUpgradeText);
    const DeviceSession::Outcome outcome = rig.session.run(
        rig.events, DeviceSession::Port::AsSelected,
        jobOf([&file](const OperationContext& op) { return UpgradeFirmware(op, file); },
              history::Operation::Upgrade));
    EXPECT_TRUE(outcome.complete);
    EXPECT_EQ(rig.rtu.bytesAt(0x008000, 4), QByteArray::fromHex("DEADBEEF"));
    // Every wait on the RTU's replies fell inside the hold.
    EXPECT_EQ(leastHeld, 1);
    EXPECT_EQ(rig.counts->taken, 1);
    EXPECT_EQ(rig.counts->held, 0);
}

// A change refused before its first frame, as a bad node address is, never asks.
TEST(SleepInhibitor, NotTakenForAChangeThatNeverBegins) {
    SleepRig rig;
    rig.counts->available = false;
    const DeviceSession::Outcome outcome = rig.session.run(
        rig.events, DeviceSession::Port::AsSelected,
        jobOf([](const OperationContext& op) { return DownloadNodeAddress(op, "99"); },
              history::Operation::NodeAddress));
    EXPECT_FALSE(outcome.complete);
    EXPECT_TRUE(rig.requests().empty());
    EXPECT_EQ(rig.counts->taken, 0);
    EXPECT_TRUE(rig.events.warnings.isEmpty()) << rig.events.warnings.join('|').toStdString();
}

// Where the system offers no way (no system bus, as here in a container) the system's own
// inhibitor says why; where it does, the hold is given. Never neither.
TEST(SleepInhibitor, SystemInhibitorGivesAHoldOrSaysWhyNot) {
    QString problem;
    std::unique_ptr<SleepHold> hold = systemSleepInhibitor()->hold(&problem);
    EXPECT_NE(hold != nullptr, !problem.isEmpty()) << problem.toStdString();
}

TEST(SleepInhibitor, TestsCanReplaceTheComputersOwn) {
    auto counts = std::make_shared<CountingSleep::Counts>();
    SleepInhibitor::replaceForTests([counts] { return std::make_unique<CountingSleep>(counts); });
    QString problem;
    const std::unique_ptr<SleepHold> hold = SleepInhibitor::forThisComputer()->hold(&problem);
    EXPECT_EQ(counts->held, 1);
    SleepInhibitor::replaceForTests([] { return std::make_unique<CountingSleep>(); });
}

#include <gtest/gtest.h>

#include <QDir>
#include <functional>

#include "link/PortDiagnosis.h"
#include "operations/DeviceSession.h"
#include "operations/ReadCurrentSettings.h"
#include "testsupport/SimRig.h"

namespace {
using rtu::LineTrouble;

// What came back to a whole operation names the line's trouble only when nothing else came.
TEST(DeviceSession, NamesALineThatGaveNothingOrOnlyNoise) {
    struct Case {
        const char* name;
        std::function<void(RtuModel&)> setUp;
        LineTrouble trouble;
        QString reason;
    };
    const std::vector<Case> cases{
        {"healthy", [](RtuModel&) {}, LineTrouble::None, {}},
        {"silent", [](RtuModel& rtu) { rtu.faults().silentFrom = 1; }, LineTrouble::NoReply,
         rtu::kNoReplyFix},
        {"garbled", [](RtuModel& rtu) { rtu.faults().garble = true; }, LineTrouble::NotFrames,
         rtu::kGarbledFix},
        // Some frames came: the RTU is there, whatever else went wrong.
        {"silent after a while",
         [](RtuModel& rtu) { rtu.faults().silentFrom = 3; },
         LineTrouble::None,
         {}},
        {"every reply refused",
         [](RtuModel& rtu) {
             for (int k = 1; k <= 40; ++k) {
                 rtu.faults().atRequest[k] = RtuFault::Refusal;
             }
         },
         LineTrouble::None,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        c.setUp(rig.rtu);
        const DeviceSession::Outcome outcome = rig.session.run(
            rig.events, DeviceSession::Port::AsSelected,
            jobOf([](const OperationContext& op) { return ReadCurrentSettings(op).complete; }));
        EXPECT_EQ(outcome.complete, QLatin1String(c.name) == QLatin1String("healthy"));
        EXPECT_EQ(rig.events.lineTroubles,
                  c.reason.isEmpty() ? QStringList() : QStringList{c.reason});
        EXPECT_EQ(outcome.reason.endsWith(c.reason), true);
        SimRig same;
        c.setUp(same.rtu);
        const DeviceSession::Operation running = same.op();
        ReadCurrentSettings(running);
        EXPECT_EQ(running.lineTrouble(), c.trouble);
    }
}

// The counts are an operation's own: a silent line after a healthy operation is still silent.
TEST(DeviceSession, CountsStartAgainWithEveryOperation) {
    SimRig rig;
    const auto read = [&rig] {
        return rig.session.run(
            rig.events, DeviceSession::Port::AsSelected,
            jobOf([](const OperationContext& op) { return ReadCurrentSettings(op).complete; }));
    };
    EXPECT_TRUE(read().complete);
    rig.rtu.faults().silentFrom = int(rig.requests().size()) + 1;
    const DeviceSession::Outcome silent = read();
    EXPECT_FALSE(silent.complete);
    EXPECT_EQ(rig.events.lineTroubles, QStringList{QString::fromLatin1(rtu::kNoReplyFix)});
}

// The log is open while an operation runs and closed after it, however it ends.
TEST(DeviceSession, TheLogIsOpenOnlyWhileTheOperationRuns) {
    SimRig rig;
    bool openInside = false;
    rig.session.run(rig.events, DeviceSession::Port::AsSelected,
                    jobOf([&](const OperationContext&) {
                        openInside = rig.log.isOpen();
                        return false;
                    }));
    EXPECT_TRUE(openInside);
    EXPECT_FALSE(rig.log.isOpen());
}

// A command opens its device first; one that will not open says why once, and nothing runs.
TEST(DeviceSession, APortThatWillNotOpenRunsNothing) {
    SimRig rig;
    rig.port.close();
    rig.port.setExistingPorts({2});
    bool ran = false;
    const DeviceSession::Outcome outcome = rig.session.run(
        rig.events, DeviceSession::Port::OpenFirst, jobOf([&](const OperationContext&) {
            ran = true;
            return true;
        }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(outcome.complete);
    EXPECT_TRUE(rig.events.lineTroubles.isEmpty());
    ASSERT_EQ(rig.events.warnings.size(), 1);
    EXPECT_TRUE(rig.events.warnings[0].contains(QLatin1String("sim:COM1")));
    EXPECT_TRUE(rig.logLines().isEmpty());

    rig.port.setExistingPorts({1});
    rig.session.run(rig.events, DeviceSession::Port::OpenFirst, jobOf([&](const OperationContext&) {
                        ran = true;
                        return true;
                    }));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(rig.port.isOpen());
}

// One recovery file a device, beside the log, named after the port the operation runs on.
TEST(DeviceSession, TheRecoveryFileIsThePortsOwnBesideTheLog) {
    SimRig rig;
    QString seen;
    rig.session.run(rig.events, DeviceSession::Port::AsSelected,
                    jobOf([&](const OperationContext& op) {
                        seen = op.recoveryPath;
                        EXPECT_EQ(op.device, QStringLiteral("sim:COM1"));
                        return true;
                    }));
    EXPECT_EQ(seen, QDir(rig.folder.path()).filePath("ConfigRecovery-sim-COM1.txt"));
    rig.port.close();
    rig.port.setPortNumber(3);
    EXPECT_EQ(rig.session.recoveryPath(),
              QDir(rig.folder.path()).filePath("ConfigRecovery-sim-COM3.txt"));
}
}  // namespace

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "operations/Diagnose.h"
#include "testsupport/CliRig.h"
#include "testsupport/ProgramRun.h"
#include "testsupport/SimProcess.h"

namespace {
// Only a guard against a hang; nothing here counts on a time.
constexpr int kLimitMs = 60'000;

}  // namespace

// diagnose through the command line on the simulator program's device, as text and as JSON.
// A healthy line answers at once; the troubled lines' classes wait out time-outs, and the
// in-process tests cover them on virtual time.
TEST(DiagnoseEndToEnd, AHealthyLineAsTextAndAsJson) {
    REQUIRE_PTY();
    CliRig rig({"--mac", "00:A0:0F:FF:80:7E", "--main-version", "0141"});
    ASSERT_FALSE(rig.sim.devicePath().isEmpty()) << rig.sim.failure().toStdString();

    const ProgramRun diagnosis = rig.run({"diagnose"});
    EXPECT_EQ(diagnosis.exitCode, 0) << diagnosis.failure.toStdString();
    EXPECT_EQ(diagnosis.out,
              (QStringList{
                  "check device ok " + rig.sim.devicePath() + " is a serial device",
                  "check permission ok this user may read and write it",
                  "check busy ok no other program holds it",
                  "check open ok 19200,N,8,1",
                  "check answer ok a valid reply to ReadWord 0x03FFFC",
                  "check identity ok MAC 00:A0:0F:FF:80:7E, kernel 01.20, main 01.41, 8 Slot Base",
                  QStringLiteral("verdict ok %1").arg(diagnose::kOkFix),
              }));

    const ProgramRun json = rig.run({"diagnose", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.failure.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(json.outBytes).object();
    EXPECT_EQ(object["class"].toString(), "ok");
    EXPECT_EQ(object["fix"].toString(), diagnose::kOkFix);
    EXPECT_EQ(object["checks"].toArray().size(), 6);
    EXPECT_EQ(object["rtu"].toObject()["mac"].toString(), "00:A0:0F:FF:80:7E");
    EXPECT_EQ(object["rtu"].toObject()["mainVersion"].toString(), "01.41");
}

// Another program holds the simulator's port the way every Qt serial program does (lock file,
// exclusive open): diagnose and every command name it and its PID, never a permission fault.
TEST(DiagnoseEndToEnd, APortHeldByAnotherProgramNamesIt) {
    REQUIRE_PTY();
    CliRig rig;
    ASSERT_FALSE(rig.sim.devicePath().isEmpty()) << rig.sim.failure().toStdString();
    QProcess holder;
    holder.start(programs::portHolder(), {rig.sim.devicePath()});
    ASSERT_TRUE(holder.waitForStarted(kLimitMs));
    while (!holder.canReadLine() && holder.waitForReadyRead(kLimitMs)) {
    }
    ASSERT_EQ(holder.readLine().trimmed(), "held") << holder.readAllStandardError().toStdString();
    const QString named = QStringLiteral("port_holder (PID %1)").arg(holder.processId());

    const ProgramRun json = rig.run({"diagnose", "--json"});
    EXPECT_EQ(json.exitCode, 1);
    const QJsonObject object = QJsonDocument::fromJson(json.outBytes).object();
    EXPECT_EQ(object["class"].toString(), "busy");
    EXPECT_TRUE(object["fix"].toString().contains(named)) << json.outBytes.toStdString();
    const QJsonArray checks = object["checks"].toArray();
    ASSERT_EQ(checks.size(), 3);
    EXPECT_EQ(checks[2].toObject()["name"].toString(), "busy");
    EXPECT_FALSE(checks[2].toObject()["ok"].toBool());
    EXPECT_TRUE(checks[2].toObject()["detail"].toString().contains(named));

    const ProgramRun read = rig.run({"read"});
    EXPECT_EQ(read.exitCode, 1);
    ASSERT_EQ(read.err.size(), 1) << read.err.join('\n').toStdString();
    EXPECT_TRUE(read.err[0].contains(named)) << read.err[0].toStdString();
    EXPECT_FALSE(read.err[0].contains("ermission")) << read.err[0].toStdString();

    holder.closeWriteChannel();
    EXPECT_TRUE(holder.waitForFinished(kLimitMs));
    EXPECT_EQ(holder.exitCode(), 0);
}

TEST(DiagnoseEndToEnd, SimulatorHelpListsTheLineFaults) {
    REQUIRE_PTY();
    const ProgramRun help = runProgram(programs::simulator(), {"--help"});
    EXPECT_EQ(help.exitCode, 0) << help.failure.toStdString();
    EXPECT_TRUE(help.outBytes.contains("--mute")) << help.outBytes.toStdString();
    EXPECT_TRUE(help.outBytes.contains("--garble"));
}

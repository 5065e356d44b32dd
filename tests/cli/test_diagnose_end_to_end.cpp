#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "link/PortDiagnosis.h"
#include "testsupport/SimProcess.h"

namespace {
struct ProgramRun {
    int exitCode = -1;
    QByteArray out;
    QStringList err;
};

// Only a guard against a hang; nothing here counts on a time.
constexpr int kLimitMs = 60'000;

ProgramRun runProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForFinished(kLimitMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    return run;
}

struct Rig {
    explicit Rig(const QStringList& simArguments) : sim(simArguments) {}
    ProgramRun cli(const QStringList& command) {
        return runProgram(QStringLiteral(BREVANTOR_UPDATE_CLI),
                          QStringList{"--port", sim.devicePath(), "--log",
                                      folder.filePath(QStringLiteral("LogFile.txt"))} +
                              command);
    }
    QTemporaryDir folder;
    SimProcess sim;
};

#define REQUIRE_PTY()                               \
    if (!SimProcess::ptyAvailable()) {              \
        GTEST_SKIP() << "no pseudo-terminals here"; \
    }
}  // namespace

// The simulator's two line faults end diagnose in their classes, and any operation that meets
// them ends with the same sentence as its reason.
TEST(DiagnoseEndToEnd, MuteAndGarbledLines) {
    REQUIRE_PTY();
    struct Case {
        const char* option;
        const char* trouble;
        const char* fix;
    };
    for (const Case& c : {Case{"--mute", "no-reply", port_diagnosis::kNoReplyFix},
                          Case{"--garble", "garbled", port_diagnosis::kGarbledFix}}) {
        SCOPED_TRACE(c.option);
        Rig rig({c.option});
        ASSERT_FALSE(rig.sim.devicePath().isEmpty()) << rig.sim.failure().toStdString();

        const ProgramRun diagnosis = rig.cli({"diagnose"});
        EXPECT_EQ(diagnosis.exitCode, 1);
        const QStringList lines = QString::fromUtf8(diagnosis.out).split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(lines, (QStringList{
                             "check device ok " + rig.sim.devicePath() + " is a serial device",
                             "check permission ok this user may read and write it",
                             "check busy ok no other program holds it",
                             "check open ok 19200,N,8,1",
                             lines.value(4),
                             QStringLiteral("verdict %1 %2").arg(c.trouble, c.fix),
                         }));
        EXPECT_TRUE(lines.value(4).startsWith("check answer failed "))
            << lines.value(4).toStdString();

        const ProgramRun json = rig.cli({"diagnose", "--json"});
        EXPECT_EQ(json.exitCode, 1);
        const QJsonObject object = QJsonDocument::fromJson(json.out).object();
        EXPECT_EQ(object["class"].toString(), c.trouble);
        EXPECT_EQ(object["fix"].toString(), c.fix);
        EXPECT_FALSE(object.contains("rtu"));

        const ProgramRun read = rig.cli({"read"});
        EXPECT_EQ(read.exitCode, 1);
        ASSERT_FALSE(read.err.isEmpty());
        EXPECT_EQ(read.err.last(), QStringLiteral("warning: ") + c.fix);
    }
}

// Another program holds the simulator's port the way every Qt serial program does (lock file,
// exclusive open): diagnose and every command name it and its PID, never a permission fault.
TEST(DiagnoseEndToEnd, APortHeldByAnotherProgramNamesIt) {
    REQUIRE_PTY();
    Rig rig({});
    ASSERT_FALSE(rig.sim.devicePath().isEmpty()) << rig.sim.failure().toStdString();
    QProcess holder;
    holder.start(QStringLiteral(BREVANTOR_PORT_HOLDER), {rig.sim.devicePath()});
    ASSERT_TRUE(holder.waitForStarted(kLimitMs));
    while (!holder.canReadLine() && holder.waitForReadyRead(kLimitMs)) {
    }
    ASSERT_EQ(holder.readLine().trimmed(), "held") << holder.readAllStandardError().toStdString();
    const QString named = QStringLiteral("port_holder (PID %1)").arg(holder.processId());

    const ProgramRun json = rig.cli({"diagnose", "--json"});
    EXPECT_EQ(json.exitCode, 1);
    const QJsonObject object = QJsonDocument::fromJson(json.out).object();
    EXPECT_EQ(object["class"].toString(), "busy");
    EXPECT_TRUE(object["fix"].toString().contains(named)) << json.out.toStdString();
    const QJsonArray checks = object["checks"].toArray();
    ASSERT_EQ(checks.size(), 3);
    EXPECT_EQ(checks[2].toObject()["name"].toString(), "busy");
    EXPECT_FALSE(checks[2].toObject()["ok"].toBool());
    EXPECT_TRUE(checks[2].toObject()["detail"].toString().contains(named));

    const ProgramRun read = rig.cli({"read"});
    EXPECT_EQ(read.exitCode, 1);
    ASSERT_EQ(read.err.size(), 1) << read.err.join('\n').toStdString();
    EXPECT_TRUE(read.err[0].contains(named)) << read.err[0].toStdString();
    EXPECT_FALSE(read.err[0].contains("ermission")) << read.err[0].toStdString();

    holder.closeWriteChannel();
    EXPECT_TRUE(holder.waitForFinished(kLimitMs));
    EXPECT_EQ(holder.exitCode(), 0);
}

TEST(DiagnoseEndToEnd, SimulatorHelpListsTheLineFaults) {
    if (!SimProcess::ptyAvailable()) {
        GTEST_SKIP() << "the simulator program serves pseudo-terminals, which this system lacks";
    }
    const ProgramRun help = runProgram(QStringLiteral(BREVANTOR_RTU_SIM), {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("--mute")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("--garble"));
}

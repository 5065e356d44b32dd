/*
 * Runs the program against a simulated RTU while a machine policy is in force, and checks that the
 * policy wins over the user's settings and the command line. A test sets up the rig, then the
 * policy, then runs commands and looks at four things: the exit status and messages, the
 * communication log, the simulator's flash, and the history records read back through the program
 * itself. A refused change must leave no sent frame in the log. The last test needs no policy and
 * checks how a hostile work order text is printed.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include "Version.h"
#include "testsupport/CliRig.h"
#include "testsupport/H86.h"
#include "testsupport/ProgramRun.h"
#include "testsupport/SimProcess.h"
#include "testsupport/TestPolicy.h"

namespace {
// The simulator's main version as it starts, where an upgrade would change it.
const QByteArray kMainBefore = QByteArray::fromHex("0138");
// Offset of the two version bytes in the simulator's flash image; the bytes 01 38 there stand for
// version 01.38.
constexpr int kMainVersionAt = 0x3FFFC;

// Adds to the rig what the policy tests share: an upgrade file, a run that names no store, a
// reader of the history, and user settings that a run can be pointed at.
struct PolicyRig : CliRig {
    QString upgradeFile() const {
        // Version 01.50 differs from the 01.38 the simulator starts with, so an upgrade that
        // slipped through would show in the version bytes.
        return h86::write(folder.path(), QStringLiteral("fw.h86"),
                          h86::header("0150") + h86::segment(0) +
                              h86::dataRecords(QByteArray(256, char(0x11)), 0x8000, 16));
    }
    // The program with the rig's port and log, and no --history.
    ProgramRun runWithoutHistory(const QStringList& command, const ProgramSetup& setup = {}) const {
        // The global options go before the command, so `command` must begin with the command's
        // name.
        return runCli(QStringList{"--port", sim.devicePath(), "--log", logPath()} + command, setup);
    }
    // Reads a store through the program's own JSON listing. Output that is no JSON array gives an
    // empty array, so a caller should check the size before it takes an element.
    QJsonArray listing(const QString& store) const {
        const ProgramRun listed = runCli({"--history", store, "history", "--json"});
        EXPECT_EQ(listed.exitCode, 0) << listed.err.join('\n').toStdString();
        return QJsonDocument::fromJson(listed.outBytes).array();
    }
    // The user's own settings in a folder of the test's, as XDG_CONFIG_HOME moves them.
    ProgramSetup userSetting(const QString& key, const QVariant& value) const {
        const QString config = at(QStringLiteral("config"));
        // An INI file at the place where QSettings looks on Linux: organization folder, then
        // application name with .conf. A key such as "Approval/Required" becomes the entry
        // Required in the section Approval.
        QSettings settings(
            QStringLiteral("%1/%2/%3.conf")
                .arg(config, QLatin1String(kOrganizationName), QLatin1String(kApplicationName)),
            QSettings::IniFormat);
        settings.setValue(key, value);
        // The program runs as another process, so the value must be in the file before it starts.
        settings.sync();
        ProgramSetup setup;
        setup.environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        return setup;
    }
};

TEST(PolicyEndToEnd, VersionShowsThePolicyInForce) {
    REQUIRE_POLICY_SEAM();
    // Run before the TestPolicy below exists, so this output must say that nothing is set.
    ProgramRun run = runCli({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    // value() gives an empty string where the output has too few lines, so a short output fails
    // the comparison and does not crash the test.
    EXPECT_EQ(run.out.value(0), QStringLiteral("brevantor-update %1").arg(kProgramVersion));
    EXPECT_EQ(run.out.value(2), QStringLiteral("  nothing set"));

    const TestPolicy policy(
        {{policy::kApprovalRequired, true}, {policy::kHistoryPath, "/srv/h.sqlite"}});
    run = runCli({"--version"});
    EXPECT_EQ(run.out.value(1),
              QStringLiteral("Machine policy: %1 (BREVANTOR_TEST_POLICY of a test build)")
                  .arg(TestPolicy::path()));
    // contains() on a string list matches a whole line, so the two leading spaces count, while the
    // order of the settings does not.
    EXPECT_TRUE(run.out.contains(QStringLiteral("  Approval/Required = true")))
        << run.out.join('\n').toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("  History/Path = /srv/h.sqlite")));
}

// The user's setting says no approval is needed and no option asks for it: the policy refuses
// the unapproved file before the first frame.
TEST(PolicyEndToEnd, AnUnapprovedUpgradeIsRefusedWhereThePolicyRequiresApproval) {
    REQUIRE_POLICY_SEAM();
    REQUIRE_PTY();
    PolicyRig rig;
    ASSERT_FALSE(rig.sim.devicePath().isEmpty()) << rig.sim.failure().toStdString();
    const TestPolicy policy({{policy::kApprovalRequired, true}});
    const ProgramSetup setup = rig.userSetting(QStringLiteral("Approval/Required"), false);
    // The arguments come from the rig, but runCli is called directly because the user's settings
    // folder has to go in through `setup`.
    const ProgramRun run = runCli(rig.arguments({"upgrade", rig.upgradeFile()}), setup);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains("status red Not Started")) << run.out.join('\n').toStdString();
    EXPECT_TRUE(run.errBytes.contains("approval is required (machine policy Approval/Required"))
        << run.errBytes.toStdString();
    EXPECT_FALSE(rig.log().contains("tx:"));
    EXPECT_EQ(rig.flash().mid(kMainVersionAt, 2), kMainBefore);
    // The refusal is itself history: one record, with the result "refused".
    const QJsonArray records = rig.listing(rig.historyPath());
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].toObject().value("result").toString(), QStringLiteral("refused"));
}

// Under a pinned store a change cannot be taken off the record with --history; a read can look
// elsewhere, and without --history the pinned store is the one written.
TEST(PolicyEndToEnd, APinnedStoreKeepsEveryChangeOnTheRecord) {
    REQUIRE_POLICY_SEAM();
    REQUIRE_PTY();
    PolicyRig rig;
    ASSERT_FALSE(rig.sim.devicePath().isEmpty()) << rig.sim.failure().toStdString();
    const QString pinned = rig.at(QStringLiteral("pinned.sqlite"));
    const TestPolicy policy({{policy::kHistoryPath, pinned}});

    // This run names the rig's own store with --history, which the pinned path forbids for a
    // change. Neither store may be created by the refusal, as the checks below show.
    ProgramRun run = rig.run({"upgrade", rig.upgradeFile()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errBytes.contains("records every change to an RTU in " + pinned.toUtf8()))
        << run.errBytes.toStdString();
    EXPECT_FALSE(rig.log().contains("tx:"));
    EXPECT_FALSE(QFile::exists(rig.historyPath()));
    EXPECT_FALSE(QFile::exists(pinned));

    // The test writes no job.csv, so the expected message shows that the policy is the reason
    // given, not the missing file.
    run = runCli({"--history", rig.historyPath(), "batch", rig.at(QStringLiteral("job.csv"))});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errBytes.contains("records every change")) << run.errBytes.toStdString();

    run = rig.run({"read"});
    EXPECT_EQ(run.exitCode, 0) << run.err.join('\n').toStdString();
    // Only the read is here; the refused upgrade left no record in this store.
    EXPECT_EQ(rig.listing(rig.historyPath()).size(), 1);

    run = rig.runWithoutHistory({"node-address", "--change", "WO-9", "150"});
    EXPECT_EQ(run.exitCode, 0) << run.err.join('\n').toStdString();
    // One record: the address change. The read above went to the other store.
    const QJsonArray records = rig.listing(pinned);
    ASSERT_EQ(records.size(), 1);
    const QJsonObject recorded = records[0].toObject();
    EXPECT_EQ(recorded.value("operation").toString(), QStringLiteral("node-address"));
    // The record also carries the policy it was made under.
    EXPECT_EQ(recorded.value("policy").toObject().value("history_path").toString(), pinned);
    EXPECT_EQ(rig.flash().mid(kMainVersionAt, 2), kMainBefore);
}

// The user's setting says no work order is needed; the policy says one is.
TEST(PolicyEndToEnd, AChangeWithoutAWorkOrderIsRefusedWhereThePolicyRequiresOne) {
    REQUIRE_POLICY_SEAM();
    REQUIRE_PTY();
    PolicyRig rig;
    ASSERT_FALSE(rig.sim.devicePath().isEmpty()) << rig.sim.failure().toStdString();
    const TestPolicy policy({{policy::kRequireChange, true}});
    const ProgramSetup setup = rig.userSetting(QStringLiteral("History/RequireChange"), false);
    // No --change is given, and the user's own setting would allow that.
    ProgramRun run = runCli(rig.arguments({"node-address", "150"}), setup);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errBytes.contains("machine policy History/RequireChange"))
        << run.errBytes.toStdString();
    EXPECT_FALSE(rig.log().contains("tx:"));
    const QJsonArray records = rig.listing(rig.historyPath());
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].toObject().value("result").toString(), QStringLiteral("refused"));
    EXPECT_EQ(records[0].toObject().value("policy").toObject().value("require_change"),
              QJsonValue(true));
}

// A work order that would drive a terminal or a spreadsheet: shown escaped in the table, made
// text in the CSV, kept exact in the JSON.
TEST(PolicyEndToEnd, AWorkOrderReachesEachListingSafely) {
    REQUIRE_PTY();
    PolicyRig rig;
    ASSERT_FALSE(rig.sim.devicePath().isEmpty()) << rig.sim.failure().toStdString();
    // A leading = starts a formula in a spreadsheet, and ESC [2J clears a terminal's screen.
    const QString change = QStringLiteral("=WO\x1b[2J-1");
    ASSERT_EQ(rig.run({"node-address", "--change", change, "150"}).exitCode, 0);

    ProgramRun run = rig.offline({"history"});
    EXPECT_EQ(run.exitCode, 0);
    // The doubled backslash means that the table prints the four characters \x1b in place of the
    // escape byte.
    EXPECT_TRUE(run.outBytes.contains("=WO\\x1b[2J-1")) << run.outBytes.toStdString();
    EXPECT_FALSE(run.outBytes.contains('\x1b'));

    run = rig.offline({"history", "--csv"});
    EXPECT_EQ(run.exitCode, 0);
    // The apostrophe before the = makes the cell text. The escape byte stays as it is in the CSV,
    // and the commas on both sides pin the whole field.
    EXPECT_TRUE(run.outBytes.contains(",'=WO\x1b[2J-1,")) << run.outBytes.toStdString();

    run = rig.offline({"history", "--json"});
    EXPECT_EQ(QJsonDocument::fromJson(run.outBytes).array()[0].toObject().value("change"),
              QJsonValue(change));

    // The baseline shows the work order too, so the same rules are checked for its table and its
    // CSV.
    run = rig.offline({"baseline"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(run.outBytes.contains('\x1b'));
    EXPECT_TRUE(run.outBytes.contains("=WO\\x1b[2J-1")) << run.outBytes.toStdString();
    run = rig.offline({"baseline", "--csv"});
    EXPECT_TRUE(run.outBytes.contains(",'=WO\x1b[2J-1,")) << run.outBytes.toStdString();
}

}  // namespace

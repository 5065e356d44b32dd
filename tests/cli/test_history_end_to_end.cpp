#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "history/Sqlite.h"
#include "history/Store.h"
#include "testsupport/CliRig.h"
#include "testsupport/H86.h"
#include "testsupport/ProgramRun.h"
#include "testsupport/ReadPermission.h"
#include "testsupport/SimProcess.h"

namespace {
QByteArray readFile(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The command-line rig with what these tests ask of the record and of an upgrade file.
struct HistoryRig : CliRig {
    using CliRig::CliRig;
    QJsonArray listing() const {
        const ProgramRun listed = offline({"history", "--json"});
        EXPECT_EQ(listed.exitCode, 0) << listed.err.join('\n').toStdString();
        return QJsonDocument::fromJson(listed.outBytes).array();
    }
    QString upgradeFile(int kib) const {
        QByteArray data;
        for (int i = 0; i < kib * 1024; ++i) {
            data.append(char(i * 13 + 5));
        }
        return h86::write(
            folder.path(), QStringLiteral("fw.h86"),
            h86::header("0150") + h86::segment(0) + h86::dataRecords(data, 0x8000, 16));
    }
};

// A laptop's power cut mid-transfer, as SIGKILL: the store still opens and verifies, and the
// upgrade shows as interrupted, the RTU's state unknown.
TEST(HistoryEndToEnd, AnUpgradeKilledMidTransferShowsInterrupted) {
    REQUIRE_PTY();
    HistoryRig rig({"--pace", "19200"});
    ASSERT_FALSE(rig.sim.devicePath().isEmpty()) << rig.sim.failure().toStdString();
    QProcess upgrade;
    upgrade.start(programs::commandLine(),
                  rig.arguments({"upgrade", "--change", "WO-9", rig.upgradeFile(16)}));
    ASSERT_TRUE(upgrade.waitForStarted());
    // Killed once records are on their way: the erases are behind it and more than 1,000
    // write frames ahead.
    for (QDeadlineTimer guard(300'000); !guard.hasExpired();) {
        if (rig.log().count("\"tx: 2 13 3 ") >= 10 || upgrade.state() == QProcess::NotRunning) {
            break;
        }
        QThread::msleep(20);
    }
    ASSERT_EQ(upgrade.state(), QProcess::Running) << "the upgrade ended before it was killed";
    upgrade.kill();
    ASSERT_TRUE(upgrade.waitForFinished());

    const QJsonArray listed = rig.listing();
    ASSERT_EQ(listed.size(), 1);
    const QJsonObject operation = listed[0].toObject();
    EXPECT_EQ(operation.value("result").toString(), QStringLiteral("interrupted"));
    EXPECT_EQ(operation.value("operation").toString(), QStringLiteral("upgrade"));
    EXPECT_EQ(operation.value("mac").toString(), QStringLiteral("00:60:35:12:34:56"));
    EXPECT_EQ(operation.value("change").toString(), QStringLiteral("WO-9"));

    const ProgramRun verified = rig.offline({"history", "verify"});
    EXPECT_EQ(verified.exitCode, 0) << verified.err.join('\n').toStdString();
    const ProgramRun baseline = rig.offline({"baseline", "--json"});
    const QJsonObject rtu = QJsonDocument::fromJson(baseline.outBytes).array()[0].toObject();
    EXPECT_TRUE(rtu.value("state_unknown").toBool());
    EXPECT_EQ(rtu.value("last_change").toObject().value("result").toString(),
              QStringLiteral("interrupted"));
}

// Another program holds the store's write lock from the middle of the transfer until the
// upgrade says it waits for it: the upgrade's end still lands on the record.
TEST(HistoryEndToEnd, TheEndOfAnUpgradeLandsAfterAnotherProgramHeldTheStore) {
    REQUIRE_PTY();
    HistoryRig rig({"--pace", "19200"});
    ASSERT_FALSE(rig.sim.devicePath().isEmpty()) << rig.sim.failure().toStdString();
    QProcess upgrade;
    upgrade.start(programs::commandLine(),
                  rig.arguments({"upgrade", "--change", "WO-15", rig.upgradeFile(16)}));
    ASSERT_TRUE(upgrade.waitForStarted());
    for (QDeadlineTimer guard(300'000); !guard.hasExpired();) {
        if (rig.log().count("\"tx: 2 13 3 ") >= 10 || upgrade.state() == QProcess::NotRunning) {
            break;
        }
        QThread::msleep(20);
    }
    ASSERT_EQ(upgrade.state(), QProcess::Running) << "the upgrade ended before the store was held";
    QByteArray err;
    {
        sqlite::Database holder(rig.historyPath(), sqlite::Database::Mode::ReadWriteCreate,
                                std::chrono::seconds(60));
        holder.exec("BEGIN IMMEDIATE");
        for (QDeadlineTimer guard(300'000); !guard.hasExpired();) {
            upgrade.waitForReadyRead(100);
            err += upgrade.readAllStandardError();
            if (err.contains("held by another program") ||
                upgrade.state() == QProcess::NotRunning) {
                break;
            }
        }
        holder.exec("COMMIT");
    }
    ASSERT_TRUE(upgrade.waitForFinished(300'000));
    err += upgrade.readAllStandardError();
    EXPECT_TRUE(err.contains("held by another program")) << err.toStdString();
    EXPECT_EQ(upgrade.exitCode(), 0) << err.toStdString();

    const QJsonArray listed = rig.listing();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].toObject().value("result").toString(), QStringLiteral("complete"));
    EXPECT_EQ(rig.offline({"history", "verify"}).exitCode, 0);
}

// One event changed with the sqlite3 program is named by history verify, which fails.
TEST(HistoryEndToEnd, VerifyNamesAnEventChangedWithTheSqliteProgram) {
    REQUIRE_PTY();
    const QString sqlite = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (sqlite.isEmpty()) {
        GTEST_SKIP() << "no sqlite3 program here (Debian package sqlite3)";
    }
    HistoryRig rig;
    ASSERT_FALSE(rig.sim.devicePath().isEmpty()) << rig.sim.failure().toStdString();
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(rig.run({"read"}).exitCode, 0);
    }
    const ProgramRun intact = rig.offline({"history", "verify"});
    EXPECT_EQ(intact.exitCode, 0) << intact.err.join('\n').toStdString();
    ASSERT_FALSE(intact.out.isEmpty());
    EXPECT_TRUE(intact.out.last().contains(QLatin1String("head ")))
        << intact.out.last().toStdString();

    // The first read's finished event, rewritten by hand.
    const ProgramRun edited = runProgram(
        sqlite, {rig.historyPath(),
                 "UPDATE events SET content = replace(content, '\"main\":\"01.38\"', "
                 "'\"main\":\"01.30\"') WHERE seq = 2; SELECT id FROM events WHERE seq = 2;"});
    ASSERT_EQ(edited.exitCode, 0) << edited.err.join('\n').toStdString();
    ASSERT_EQ(edited.out.size(), 1);
    const ProgramRun tampered = rig.offline({"history", "verify"});
    EXPECT_EQ(tampered.exitCode, 1);
    ASSERT_FALSE(tampered.err.isEmpty());
    EXPECT_TRUE(tampered.err.first().contains(edited.out.first()))
        << tampered.err.join('\n').toStdString();
    EXPECT_TRUE(tampered.err.first().contains(QLatin1String("was changed")));
}

// A store the tool may not write: the upgrade does not start, and not one frame goes out.
TEST(HistoryEndToEnd, AReadOnlyStoreRefusesAnUpgradeBeforeAnyFrame) {
    REQUIRE_PTY();
    // The superuser writes where the permissions say no; without that capability it cannot.
    QStringList wrapper;
    if (!writePermissionBinds()) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty()) {
            GTEST_SKIP() << "running as root without setpriv to give up overriding permissions";
        }
        wrapper = {setpriv, "--bounding-set=-dac_override,-dac_read_search"};
    }
    HistoryRig rig;
    ASSERT_FALSE(rig.sim.devicePath().isEmpty()) << rig.sim.failure().toStdString();
    ASSERT_EQ(rig.run({"read"}).exitCode, 0);
    const QString file = rig.upgradeFile(1);
    QFile::setPermissions(rig.historyPath(),
                          QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    const QString logPath = rig.folder.filePath(QStringLiteral("upgrade-log.txt"));
    const QStringList arguments{"--port",    rig.sim.devicePath(), "--log",   logPath,
                                "--history", rig.historyPath(),    "upgrade", file};
    const ProgramRun run =
        wrapper.isEmpty()
            ? runCli(arguments)
            : runProgram(wrapper[0],
                         wrapper.mid(1) + QStringList{programs::commandLine()} + arguments);
    QFile::setPermissions(rig.historyPath(), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(run.exitCode, 1) << run.err.join('\n').toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("status red Not Started")))
        << run.out.join('\n').toStdString();
    EXPECT_TRUE(run.errBytes.contains("cannot be written")) << run.errBytes.toStdString();
    EXPECT_FALSE(readFile(logPath).contains("tx:"));
    EXPECT_EQ(rig.flash().mid(0x3FFFC, 2), QByteArray::fromHex("0138"));
    EXPECT_EQ(rig.listing().size(), 1);  // the read alone
}

// A job line that does not check is refused on the record, and the units of a job that does
// each write their steps, with their job line and the row's work order.
TEST(HistoryEndToEnd, ABatchPutsEveryUnitAndEveryRefusedLineOnTheRecord) {
    REQUIRE_PTY();
    HistoryRig rig;
    SimProcess second;
    ASSERT_FALSE(rig.sim.devicePath().isEmpty() || second.devicePath().isEmpty());
    const QString job = rig.folder.filePath(QStringLiteral("job.csv"));
    QFile file(job);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("port,node,change\n%1,150,WO-1\n%2,151,\n")
                   .arg(rig.sim.devicePath(), second.devicePath())
                   .toUtf8());
    file.close();
    const ProgramRun ran = rig.offline({"batch", "--change", "WO-2", "--records",
                                        rig.folder.filePath(QStringLiteral("r.jsonl")), job});
    EXPECT_EQ(ran.exitCode, 0) << ran.err.join('\n').toStdString();
    const QJsonArray listed = rig.listing();
    ASSERT_EQ(listed.size(), 4);  // a read and a node download a unit
    QStringList changes;
    for (const QJsonValue& value : listed) {
        const QJsonObject operation = value.toObject();
        EXPECT_EQ(operation.value("front_end").toString(), QStringLiteral("batch"));
        EXPECT_EQ(operation.value("result").toString(), QStringLiteral("complete"));
        if (operation.value("operation").toString() == QLatin1String("node-address")) {
            changes << operation.value("change").toString();
        }
    }
    changes.sort();
    EXPECT_EQ(changes, (QStringList{"WO-1", "WO-2"}));

    QFile bad(job);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(QStringLiteral("port,node\n%1,99\n").arg(rig.sim.devicePath()).toUtf8());
    bad.close();
    EXPECT_EQ(rig.offline({"batch", "--all", job}).exitCode, 2);
    const QJsonArray after = rig.listing();
    ASSERT_EQ(after.size(), 5);
    const QJsonObject refused = after[0].toObject();
    EXPECT_EQ(refused.value("result").toString(), QStringLiteral("refused"));
    EXPECT_EQ(refused.value("job").toObject().value("line").toInt(), 2);
    EXPECT_TRUE(refused.value("reason").toString().contains(QLatin1String("node address")));
}

}  // namespace

namespace {
// A laptop's signed export, handed to an office that enrolled its key; then the laptop goes back
// to an old copy of its store and carries on, and the office refuses what it sends next.
TEST(HistoryEndToEnd, AnOfficeTakesAnEnrolledLaptopsExportAndKeepsItsRewriteAsEvidence) {
    REQUIRE_PTY();
    HistoryRig rig;
    ASSERT_FALSE(rig.sim.devicePath().isEmpty()) << rig.sim.failure().toStdString();
    ASSERT_EQ(rig.run({"read"}).exitCode, 0);
    const ProgramRun key = rig.offline({"history", "key"});
    ASSERT_EQ(key.exitCode, 0) << key.err.join('\n').toStdString();
    QFile pub(rig.at(QStringLiteral("laptop.pub")));
    ASSERT_TRUE(pub.open(QIODevice::WriteOnly));
    pub.write(key.outBytes);
    pub.close();
    // A copy of the store as it was after the first read: the store is closed between runs,
    // its log folded in.
    const QString old = rig.at(QStringLiteral("old.sqlite"));
    ASSERT_TRUE(QFile::copy(rig.historyPath(), old));
    ASSERT_EQ(rig.run({"read"}).exitCode, 0);

    const ProgramRun exported =
        rig.offline({"history", "export", rig.at(QStringLiteral("a.jsonl"))});
    ASSERT_EQ(exported.exitCode, 0) << exported.err.join('\n').toStdString();
    EXPECT_TRUE(exported.outBytes.contains("Signed in ")) << exported.outBytes.toStdString();

    const QString office = rig.at(QStringLiteral("office.sqlite"));
    const auto atOffice = [&office](QStringList command) {
        return runCli(QStringList{QStringLiteral("--history"), office} + command);
    };
    const ProgramRun enrolled =
        atOffice({"history", "trust", "add", pub.fileName(), "--name", "Laptop 7"});
    ASSERT_EQ(enrolled.exitCode, 0) << enrolled.err.join('\n').toStdString();
    const ProgramRun imported =
        atOffice({"history", "import", "--require-signature", rig.at(QStringLiteral("a.jsonl"))});
    ASSERT_EQ(imported.exitCode, 0) << imported.err.join('\n').toStdString();
    EXPECT_TRUE(imported.outBytes.contains("signed by \"Laptop 7\""))
        << imported.outBytes.toStdString();
    const ProgramRun listed = atOffice({"history", "trust", "list"});
    EXPECT_TRUE(listed.outBytes.contains("Laptop 7")) << listed.outBytes.toStdString();
    EXPECT_EQ(atOffice({"history", "verify"}).exitCode, 0);

    // Back to the old copy, then other work, then an export.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile::remove(rig.historyPath() + suffix);
    }
    ASSERT_TRUE(QFile::copy(old, rig.historyPath()));
    ASSERT_EQ(rig.run({"read"}).exitCode, 0);
    ASSERT_EQ(rig.offline({"history", "export", rig.at(QStringLiteral("b.jsonl"))}).exitCode, 0);
    const ProgramRun refused =
        atOffice({"history", "import", "--require-signature", rig.at(QStringLiteral("b.jsonl"))});
    EXPECT_EQ(refused.exitCode, 1);
    const ProgramRun verified = atOffice({"history", "verify"});
    EXPECT_EQ(verified.exitCode, 1);
    EXPECT_TRUE(verified.errBytes.contains("rewritten")) << verified.errBytes.toStdString();
}
}  // namespace

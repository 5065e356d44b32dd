#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "MainWindow.h"
#include "operations/VerifyFirmware.h"
#include "testsupport/SimPort.h"
#include "ui_frmUpdateTool.h"

namespace {
const QByteArray kUpgradeFile = "BREVANTOR 0150\r\n:020000020000FC\r\n:04800000DEADBEEF44\r\n";

port_diagnosis::DeviceState healthyDevice(const QString&) {
    port_diagnosis::DeviceState state;
    state.exists = true;
    state.serial = true;
    return state;
}

// The window against the simulated RTU on virtual time; every box and question of the Tools
// menu is recorded and answered here.
struct ToolsRig {
    ToolsRig() : window(port, clock, log, LinkWorker::Runs::OnCallersThread) {
        QSettings().clear();
        window.setShowWarning([this](QWidget*, const QString& text) { warnings << text; });
        window.setShowInformation([this](QWidget*, const QString& text) { shown << text; });
        window.setChooseSavePath([this](QWidget*, const QString& suggested) {
            suggestions << suggested;
            return savePath;
        });
        window.setChooseRecoveryEntry(
            [this](QWidget*, const std::vector<recovery::Entry>& entries) {
                offered = entries;
                return chosen;
            });
        window.setConfirm([this](QWidget*, const QString& question) {
            questions << question;
            return answers.isEmpty() ? false : answers.takeFirst();
        });
        window.setProbeDevice(healthyDevice);
        window.setSession({port.deviceName(), log.path(), recoveryPath()});
        window.startUp();
    }
    ~ToolsRig() { QSettings().clear(); }

    QString recoveryPath() const { return folder.filePath(QStringLiteral("ConfigRecovery.txt")); }
    QAction* item(const char* name) const {
        return window.findChild<QAction*>(QString::fromLatin1(name));
    }
    QString writeFile(const char* name, const QByteArray& content) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return file.fileName();
    }
    QString status() const { return window.form().Status_lbl->text(); }
    QColor statusColour() const {
        return window.form().Status_lbl->palette().color(QPalette::Window);
    }
    QString reason() const { return window.form().Reason_lbl->text(); }
    // Until the queued second try of a restore has run too.
    void settle() {
        for (int i = 0; i < 100 && !window.isSettled(); ++i) {
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
    }

    QTemporaryDir folder;
    RtuModel rtu;
    VirtualClock clock;
    SimPort port{rtu, clock};
    DiagnosticLog log{folder.filePath(QStringLiteral("LogFile.txt"))};
    MainWindow window;
    QStringList warnings;
    QStringList shown;
    QStringList suggestions;
    QString savePath;
    std::vector<recovery::Entry> offered;
    int chosen = 0;
    QStringList questions;
    QList<bool> answers;
};

const QColor kGreen(0, 255, 0);
const QColor kRed(255, 0, 0);
}  // namespace

TEST(ToolsMenu, SitsBetweenInstructionsAndHelpAndIsLockedWhileAnOperationRuns) {
    ToolsRig rig;
    QStringList titles;
    for (const QAction* menu : rig.window.menuBar()->actions()) {
        titles << menu->text();
    }
    const qsizetype tools = titles.indexOf(QStringLiteral("&Tools"));
    ASSERT_GT(tools, 0);
    EXPECT_TRUE(titles[tools - 1].contains(QStringLiteral("Instructions")))
        << titles[tools - 1].toStdString();
    EXPECT_EQ(titles.value(tools + 1), QStringLiteral("&Help"));

    const QList<QAction*> items = rig.window.findChild<QMenu*>("mnuTools")->actions();
    ASSERT_EQ(items.size(), 5);
    bool checked = false;
    bool lockedDuring = false;
    rig.port.setOnWait([&] {
        if (!checked) {
            checked = true;
            lockedDuring = std::none_of(items.begin(), items.end(),
                                        [](const QAction* a) { return a->isEnabled(); });
            // Another tool asked for mid-operation must not reach the port.
            rig.item("mnuVerify")->trigger();
        }
    });
    rig.window.form().ReadVersion->click();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(lockedDuring);
    EXPECT_EQ(rig.status(), QStringLiteral("Complete"));
    EXPECT_TRUE(
        std::all_of(items.begin(), items.end(), [](const QAction* a) { return a->isEnabled(); }));
}

TEST(ToolsMenu, CheckShowsTheFileSummaryOrWhyTheFileIsRefused) {
    ToolsRig rig;
    rig.window.form().Text1->setText(rig.writeFile("fw.h86", kUpgradeFile));
    rig.item("mnuCheckFile")->trigger();
    EXPECT_EQ(rig.status(), QStringLiteral("Complete"));
    EXPECT_EQ(rig.statusColour(), kGreen);
    ASSERT_EQ(rig.shown.size(), 1);
    const QString text = rig.shown.first();
    EXPECT_TRUE(text.contains(QStringLiteral("\nVerdict: sound\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nVersion: 01.50\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nAddress ranges: 0x"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nExpected region sum (K = "))) << text.toStdString();
    EXPECT_TRUE(rig.rtu.requests().empty());

    rig.window.form().Text1->setText(rig.writeFile("bad.h86", "NOT AN UPGRADE FILE\r\n"));
    rig.item("mnuCheckFile")->trigger();
    EXPECT_EQ(rig.status(), QStringLiteral("Check Failed"));
    EXPECT_EQ(rig.statusColour(), kRed);
    EXPECT_FALSE(rig.reason().isEmpty());
    EXPECT_EQ(rig.window.form().Status_lbl->toolTip(), rig.reason());
    EXPECT_EQ(rig.shown.size(), 1);
}

TEST(ToolsMenu, VerifyTellsDifferentThenVerifiedAfterTheUpgrade) {
    ToolsRig rig;
    rig.window.form().Text1->setText(rig.writeFile("fw.h86", kUpgradeFile));
    rig.item("mnuVerify")->trigger();
    EXPECT_EQ(rig.status(), verifying::kDifferent);
    EXPECT_EQ(rig.statusColour(), kRed);
    EXPECT_TRUE(rig.reason().contains(QStringLiteral("01.50"))) << rig.reason().toStdString();

    rig.window.form().btn_Start->click();
    ASSERT_EQ(rig.status(), QStringLiteral("Complete"));
    rig.item("mnuVerify")->trigger();
    EXPECT_EQ(rig.status(), verifying::kVerified);
    EXPECT_EQ(rig.statusColour(), kGreen);
    EXPECT_TRUE(rig.reason().isEmpty());
}

TEST(ToolsMenu, BackupIsWrittenWholeAndFlashesBackExactly) {
    ToolsRig rig;
    QByteArray image;
    for (int i = 0; i < 256; ++i) {
        image += char(i * 7 + 3);
    }
    rig.rtu.setBytes(0x020000, image);
    rig.window.setBackupRange({0x020000, 0x0200FF});
    rig.window.form().ReadVersion->click();
    QFile other(rig.folder.filePath(QStringLiteral("a.h86")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    rig.window.setFolder(rig.folder.path());
    QListWidget* files = rig.window.form().File1;
    files->setCurrentRow(0);
    rig.savePath = rig.folder.filePath(QStringLiteral("backup.h86"));
    rig.item("mnuBackup")->trigger();
    ASSERT_EQ(rig.suggestions.size(), 1);
    EXPECT_EQ(rig.suggestions.first(),
              QDir(rig.window.folder())
                  .filePath(QStringLiteral("backup-006035123456-%1.h86")
                                .arg(QDate::currentDate().toString(Qt::ISODate))));
    EXPECT_EQ(rig.status(), QStringLiteral("Complete"));
    EXPECT_TRUE(rig.window.form().Text9->text().startsWith(QStringLiteral("256 of 256 bytes")))
        << rig.window.form().Text9->text().toStdString();
    ASSERT_TRUE(QFile::exists(rig.savePath));
    // The new file shows in the list beside the one still chosen.
    ASSERT_EQ(files->count(), 2);
    EXPECT_EQ(files->item(1)->text(), QStringLiteral("backup.h86"));
    ASSERT_NE(files->currentItem(), nullptr);
    EXPECT_EQ(files->currentItem()->text(), QStringLiteral("a.h86"));

    rig.rtu.setBytes(0x020000, QByteArray(256, '\0'));
    rig.window.form().Text1->setText(rig.savePath);
    rig.window.form().btn_Start->click();
    ASSERT_EQ(rig.status(), QStringLiteral("Complete"));
    EXPECT_EQ(rig.rtu.bytesAt(0x020000, 256), image);
}

TEST(ToolsMenu, FailedBackupLeavesNoFile) {
    ToolsRig rig;
    rig.window.setBackupRange({0x020000, 0x0200FF});
    rig.rtu.faults().silentFrom = int(rig.rtu.requests().size()) + 2 + 2 * 5 + 1;
    rig.savePath = rig.folder.filePath(QStringLiteral("backup.h86"));
    rig.item("mnuBackup")->trigger();
    EXPECT_EQ(rig.status(), QStringLiteral("Backup Failed"));
    EXPECT_EQ(rig.statusColour(), kRed);
    EXPECT_FALSE(rig.reason().isEmpty());
    EXPECT_FALSE(QFile::exists(rig.savePath));
}

// The recovery lines of this port, newest first; the erase is asked for first, and an RTU of
// another MAC address only after a second yes.
TEST(ToolsMenu, RestoreWritesTheChosenLineAndAsksTwiceForAnotherRtu) {
    const struct {
        const char* name;
        const char* mac;  // of the chosen line
        QList<bool> answers;
        int questions;
        const char* status;
        const char* ip;  // read back after
    } cases[] = {
        {"same RTU", "00:60:35:12:34:56", {true}, 1, "Complete", "10.9.8.7 "},
        {"erase declined", "00:60:35:12:34:56", {false}, 1, "", "192.168.1.10 "},
        {"other RTU refused",
         "00:60:35:AA:BB:CC",
         {true, false},
         2,
         "Restore Failed",
         "192.168.1.10 "},
        {"other RTU forced", "00:60:35:AA:BB:CC", {true, true}, 2, "Complete", "10.9.8.7 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolsRig rig;
        const QString device = rig.port.deviceName();
        QFile file(rig.recoveryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("2026-12-01T10:00:00 device=%1 mac=%2 ip=10.1.1.1 "
                                  "mask=255.0.0.0 gateway=10.0.0.1 node=3\r\n"
                                  "2026-12-02T10:00:00 device=/dev/other mac=%2 ip=10.2.2.2 "
                                  "mask=255.0.0.0 gateway=10.0.0.1 node=4\r\n"
                                  "2026-12-03T10:00:00 device=%1 mac=%2 ip=10.9.8.7 "
                                  "mask=255.255.0.0 gateway=10.9.0.1 node=5\r\n")
                       .arg(device, QString::fromLatin1(c.mac))
                       .toUtf8());
        file.close();
        rig.answers = c.answers;
        rig.item("mnuRestore")->trigger();
        rig.settle();
        ASSERT_EQ(rig.offered.size(), 2u);
        EXPECT_EQ(rig.offered[0].time, QStringLiteral("2026-12-03T10:00:00"));
        EXPECT_EQ(rig.offered[1].line, 1);
        EXPECT_EQ(rig.questions.size(), c.questions);
        if (*c.status) {
            EXPECT_EQ(rig.status(), QString::fromLatin1(c.status));
        }
        EXPECT_EQ(rig.warnings.size(), c.questions - 1) << rig.warnings.join('\n').toStdString();
        rig.window.form().ReadVersion->click();
        EXPECT_EQ(rig.window.form().CurrentIPText->text(), QString::fromLatin1(c.ip));
    }
}

TEST(ToolsMenu, DiagnoseShowsTheChecksAndTheVerdict) {
    const struct {
        const char* name;
        int silentFrom;  // 0: the RTU answers
        const char* status;
        const char* lastLines;
    } cases[] = {
        {"answers", 0, "Complete", "check identity ok "},
        {"silent", 1, "Diagnose Failed", "check answer failed "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolsRig rig;
        if (c.silentFrom) {
            rig.rtu.faults().silentFrom = int(rig.rtu.requests().size()) + c.silentFrom;
        }
        rig.item("mnuDiagnose")->trigger();
        EXPECT_EQ(rig.status(), QString::fromLatin1(c.status));
        ASSERT_EQ(rig.shown.size(), 1);
        const QString text = rig.shown.first();
        EXPECT_TRUE(text.startsWith(QStringLiteral("check device ok"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromLatin1(c.lastLines))) << text.toStdString();
        EXPECT_TRUE(text.contains(c.silentFrom ? QStringLiteral("\nverdict no-reply ")
                                               : QStringLiteral("\nverdict ok ")))
            << text.toStdString();
        EXPECT_EQ(rig.reason().isEmpty(), c.silentFrom == 0);
    }
}

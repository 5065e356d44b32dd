/*
 * Drives the main window's Tools menu against a simulated RTU and checks what reaches the status
 * line, the dialogs, the disk and the RTU's memory. A test builds a rig, prepares files or faults,
 * triggers a menu action by its object name, and has the rig answer whatever the action asks.
 * Requests counted by the simulated RTU show whether an action touched the port at all. The
 * diagnosis dialog is also tested alone with a hand-made result, and one restore test answers its
 * question boxes itself.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "DiagnosisDialog.h"
#include "MainWindow.h"
#include "UpgradeFileBrowser.h"
#include "WindowRig.h"
#include "operations/Jobs.h"
#include "operations/NodeAddressDownload.h"
#include "operations/VerifyFirmware.h"
#include "testsupport/RecordingEvents.h"
#include "testsupport/SimPort.h"
#include "ui_frmUpdateTool.h"

namespace {
// A header line ending in version 0150, then two Intel HEX records: segment 0, and four data bytes
// at offset 0x8000. A record's checksum makes its bytes add up to zero modulo 256:
// 04+80+00+00+DE+AD+BE+EF is 0x3BC, so the last byte is 0x44. Change any digit and the checksum
// has to be worked out again.
const QByteArray kUpgradeFile = "BREVANTOR 0150\r\n:020000020000FC\r\n:04800000DEADBEEF44\r\n";

// The window as the Tools menu finds it: started, Com 1 open on the simulated RTU.
struct ToolsRig : WindowRig {
    // Starting in the constructor means a test's first statement already finds the port open; a
    // test needing other rig options uses WindowRig and calls startUp itself.
    ToolsRig() { startUp(); }
};

// The exact colours the status line must take: green after success, red after a failure or a
// difference.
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
    // indexOf gives -1 for a missing menu, and 0 would leave no title before it, so both must stop
    // the test before titles[tools - 1] is read.
    ASSERT_GT(tools, 0);
    EXPECT_TRUE(titles[tools - 1].contains(QStringLiteral("Instructions")))
        << titles[tools - 1].toStdString();
    // value() gives an empty string past the end, so a Tools menu in last place fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(titles.value(tools + 1), QStringLiteral("&Help"));

    QList<QAction*> items;
    for (const char* name :
         {"mnuCheckFile", "mnuVerify", "mnuBackup", "mnuRestore", "mnuDiagnose"}) {
        items << rig.item(name);
    }
    // The record is only read: it stays open while an operation runs.
    QList<QAction*> recordItems;
    for (const char* name : {"mnuServiceHistory", "mnuBaselines", "mnuChangeReference"}) {
        recordItems << rig.item(name);
    }
    // A misnamed action would come back as null and be dereferenced in the callback below, so the
    // test stops here first.
    ASSERT_FALSE(items.contains(nullptr));
    ASSERT_FALSE(recordItems.contains(nullptr));
    bool checked = false;
    bool lockedDuring = false;
    bool recordOpenDuring = false;
    // The callback runs while the port waits inside the read, which is the only moment the menu
    // can be seen locked. It only stores flags; they are judged once the read is over.
    rig.port.setOnWait([&] {
        if (!checked) {
            // Set before anything else, so that later waits, and any wait the trigger below might
            // cause, do not sample the menu again.
            checked = true;
            lockedDuring = std::none_of(items.begin(), items.end(),
                                        [](const QAction* a) { return a->isEnabled(); });
            recordOpenDuring = std::all_of(recordItems.begin(), recordItems.end(),
                                           [](const QAction* a) { return a->isEnabled(); });
            // Another tool asked for mid-operation must not reach the port.
            rig.item("mnuVerify")->trigger();
        }
    });
    // The read has to be finished when click() returns, since the flags and the status are checked
    // straight after it.
    rig.window.form().ReadVersion->click();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(lockedDuring);
    EXPECT_TRUE(recordOpenDuring);
    EXPECT_EQ(rig.status(), QStringLiteral("Complete"));
    // The lock must also be lifted again: all five tools are usable once the read has ended.
    EXPECT_TRUE(
        std::all_of(items.begin(), items.end(), [](const QAction* a) { return a->isEnabled(); }));
}

TEST(ToolsMenu, CheckShowsTheFileSummaryOrWhyTheFileIsRefused) {
    ToolsRig rig;
    rig.window.form().Text1->setText(rig.writeFile("fw.h86", kUpgradeFile));
    rig.item("mnuCheckFile")->trigger();
    EXPECT_EQ(rig.status(), QStringLiteral("Complete"));
    EXPECT_EQ(rig.statusColour(), kGreen);
    ASSERT_EQ(rig.shown().size(), 1);
    const QString text = rig.shown().first();
    EXPECT_TRUE(text.contains(QStringLiteral("\nVerdict: sound\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nVersion: 01.50\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nAddress ranges: 0x"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nExpected region sum (K = "))) << text.toStdString();
    // Checking a file is work on the disk alone: neither the start of the window nor the check has
    // sent the RTU a request.
    EXPECT_TRUE(rig.rtu.requests().empty());

    rig.window.form().Text1->setText(rig.writeFile("bad.h86", "NOT AN UPGRADE FILE\r\n"));
    rig.item("mnuCheckFile")->trigger();
    EXPECT_EQ(rig.status(), QStringLiteral("Check Failed"));
    EXPECT_EQ(rig.statusColour(), kRed);
    EXPECT_FALSE(rig.reason().isEmpty());
    EXPECT_EQ(rig.window.form().Status_lbl->toolTip(), rig.reason());
    // Still the one summary from the sound file: a refused file opens no second one, and its
    // reason goes to the status line's tooltip instead.
    EXPECT_EQ(rig.shown().size(), 1);
}

TEST(ToolsMenu, VerifyTellsDifferentThenVerifiedAfterTheUpgrade) {
    ToolsRig rig;
    rig.window.form().Text1->setText(rig.writeFile("fw.h86", kUpgradeFile));
    rig.item("mnuVerify")->trigger();
    // The simulated flash does not hold the file's contents yet, so the first comparison must find
    // a difference and name the file's version, 0150, as 01.50.
    EXPECT_EQ(rig.status(), verification::kDifferent);
    EXPECT_EQ(rig.statusColour(), kRed);
    EXPECT_TRUE(rig.reason().contains(QStringLiteral("01.50"))) << rig.reason().toStdString();

    // Flashing the same file is the only change between the two comparisons, so the verdict can
    // turn only because of what the RTU now holds.
    rig.window.form().btn_Start->click();
    ASSERT_EQ(rig.status(), QStringLiteral("Complete"));
    rig.item("mnuVerify")->trigger();
    EXPECT_EQ(rig.status(), verification::kVerified);
    EXPECT_EQ(rig.statusColour(), kGreen);
    EXPECT_TRUE(rig.reason().isEmpty());
}

TEST(ToolsMenu, BackupIsWrittenWholeAndFlashesBackExactly) {
    ToolsRig rig;
    QByteArray image;
    // 7 is odd, so i * 7 + 3 modulo 256 takes each byte value exactly once: 3, 10, 17 and so on,
    // with i = 37 wrapping to 6. A byte lost, swapped or altered on the way through the backup
    // file therefore shows up.
    for (int i = 0; i < 256; ++i) {
        image += char(i * 7 + 3);
    }
    rig.rtu.setBytes(0x020000, image);
    rig.window.form().ReadVersion->click();
    // An empty file is enough, as it only has to be listed and selected. Its name sorts before
    // backup.h86, which keeps it in row 0 when the backup arrives.
    QFile other(rig.folder.filePath(QStringLiteral("a.h86")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    // The list shows the same folder the backup is saved to, otherwise the new file could not
    // appear in it.
    rig.window.fileBrowser().setFolder(rig.folder.path());
    QListWidget* files = rig.window.form().File1;
    files->setCurrentRow(0);
    rig.savePath = rig.folder.filePath(QStringLiteral("backup.h86"));
    rig.item("mnuBackup")->trigger();
    rig.respond();
    // The suggested name is made of the MAC address without its colons and today's date in ISO
    // form, placed in the folder the browser shows.
    ASSERT_EQ(rig.suggestions.size(), 1);
    EXPECT_EQ(rig.suggestions.first(),
              QDir(rig.window.fileBrowser().folder())
                  .filePath(QStringLiteral("backup-006035123456-%1.h86")
                                .arg(QDate::currentDate().toString(Qt::ISODate))));
    EXPECT_EQ(rig.status(), QStringLiteral("Complete"));
    // The last address belongs to the region, hence the + 1.
    const int regionBytes = int(rtu::kUpgradeRegionLast - rtu::kUpgradeRegionFirst + 1);
    // arg() replaces every %1 at once, so the text must give the same number twice: all bytes of
    // the region read, out of all.
    EXPECT_TRUE(rig.window.form().Text9->text().startsWith(
        QStringLiteral("%1 of %1 bytes").arg(regionBytes)))
        << rig.window.form().Text9->text().toStdString();
    ASSERT_TRUE(QFile::exists(rig.savePath));
    // The new file shows in the list beside the one still chosen.
    ASSERT_EQ(files->count(), 2);
    // Refreshing the list must not move the selection: row 1 is the backup, while the current item
    // is still the file chosen before.
    EXPECT_EQ(files->item(1)->text(), QStringLiteral("backup.h86"));
    ASSERT_NE(files->currentItem(), nullptr);
    EXPECT_EQ(files->currentItem()->text(), QStringLiteral("a.h86"));

    // The pattern is wiped first, so that finding it again afterwards can only be the work of
    // flashing the backup file.
    rig.rtu.setBytes(0x020000, QByteArray(256, '\0'));
    rig.window.form().Text1->setText(rig.savePath);
    rig.window.form().btn_Start->click();
    ASSERT_EQ(rig.status(), QStringLiteral("Complete"));
    EXPECT_EQ(rig.rtu.bytesAt(0x020000, 256), image);
}

TEST(ToolsMenu, FailedBackupLeavesNoFile) {
    ToolsRig rig;
    // The fault is counted from the requests already made, so it does not depend on what the start
    // sent. With none so far the sum is 2 + 10 + 1 = 13, which lets the backup get under way
    // before the replies stop.
    rig.rtu.faults().silentFrom = int(rig.rtu.requests().size()) + 2 + 2 * 5 + 1;
    rig.savePath = rig.folder.filePath(QStringLiteral("backup.h86"));
    rig.item("mnuBackup")->trigger();
    rig.respond();
    EXPECT_EQ(rig.status(), QStringLiteral("Backup Failed"));
    EXPECT_EQ(rig.statusColour(), kRed);
    EXPECT_FALSE(rig.reason().isEmpty());
    // A backup that breaks off must not leave a partial file that could later be taken for a whole
    // one.
    EXPECT_FALSE(QFile::exists(rig.savePath));
}

// The recovery lines of this port, newest first; the erase is asked for first, and an RTU of
// another MAC address only after a second yes.
TEST(ToolsMenu, RestoreWritesTheChosenLineAndAsksTwiceForAnotherRtu) {
    // Each row gives the MAC address in the saved line, the answers in the order they are asked
    // for, and the outcome. A \"no\" at either question must leave the address at 192.168.1.10.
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
    // Every case gets a rig of its own, because a restore changes the RTU and would spoil the
    // starting point of the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolsRig rig;
        const QString device = rig.port.deviceName();
        QFile file(rig.recoveryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Three lines, oldest first, with the middle one for another device. Two must be offered,
        // the newest at the top; %1 and %2 are filled in one pass, so a device name containing a
        // percent sign does no harm.
        file.write(QStringLiteral("2026-12-01T10:00:00 device=%1 mac=%2 ip=10.1.1.1 "
                                  "mask=255.0.0.0 gateway=10.0.0.1 node=3\r\n"
                                  "2026-12-02T10:00:00 device=/dev/other mac=%2 ip=10.2.2.2 "
                                  "mask=255.0.0.0 gateway=10.0.0.1 node=4\r\n"
                                  "2026-12-03T10:00:00 device=%1 mac=%2 ip=10.9.8.7 "
                                  "mask=255.255.0.0 gateway=10.9.0.1 node=5\r\n")
                       .arg(device, QString::fromLatin1(c.mac))
                       .toUtf8());
        file.close();
        // The answers have to be in place before the action is triggered, as the questions follow
        // from it.
        rig.answers = c.answers;
        rig.item("mnuRestore")->trigger();
        rig.respond();
        rig.settle();
        ASSERT_EQ(rig.offered.size(), 2u);
        EXPECT_EQ(rig.offered[0].time, QStringLiteral("2026-12-03T10:00:00"));
        // Lines of the file count from 1, so this is the oldest entry; the one for /dev/other was
        // left out.
        EXPECT_EQ(rig.offered[1].line, 1);
        EXPECT_EQ(rig.questions.size(), c.questions);
        // The declined erase has an empty status in the table, which means that no status is
        // checked for it.
        if (*c.status) {
            EXPECT_EQ(rig.status(), QString::fromLatin1(c.status));
        }
        // The second question comes with one warning, about the other MAC address: one question
        // gives no warning, two give one.
        EXPECT_EQ(rig.warnings().size(), c.questions - 1)
            << rig.warnings().join('\n').toStdString();
        rig.window.form().ReadVersion->click();
        // Read afresh from the RTU, so it tells what was really written and not what the window
        // remembers. The expected texts end in a space because the field's text does.
        EXPECT_EQ(rig.window.form().CurrentIPText->text(), QString::fromLatin1(c.ip));
    }
}

TEST(ToolsMenu, DiagnoseShowsTheChecksAndTheVerdict) {
    // The two rows differ only in whether the RTU replies; both must end in a dialog, so a failed
    // diagnosis is still shown in full.
    const struct {
        const char* name;
        int silentFrom;  // 0: the RTU answers
        const char* status;
        const char* fix;
        const char* lastCheck;
        const char* lastResult;
    } cases[] = {
        {"answers", 0, "Complete", diagnose::kOkFix, "identity", "ok"},
        {"silent", 1, "Diagnose Failed", rtu::kNoReplyFix, "answer", "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolsRig rig;
        // Zero leaves the fault settings alone. One is added to the requests made so far, so the
        // very next request already gets no reply.
        if (c.silentFrom) {
            rig.rtu.faults().silentFrom = int(rig.rtu.requests().size()) + c.silentFrom;
        }
        rig.item("mnuDiagnose")->trigger();
        EXPECT_EQ(rig.status(), QString::fromLatin1(c.status));
        ASSERT_EQ(rig.diagnoses().size(), 1);
        const DiagnosisDialog* shown = rig.diagnoses().first();
        EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("lblFix"))->text(),
                  QString::fromLatin1(c.fix));
        const QTableWidget* checks = shown->checks();
        ASSERT_GT(checks->rowCount(), 0);
        // The last row is where the diagnosis ended: at the identity when all went well, at the
        // check that failed otherwise. The row count is asserted first because an empty table
        // would make this -1.
        const int last = checks->rowCount() - 1;
        EXPECT_EQ(checks->item(0, 0)->text(), QStringLiteral("device"));
        EXPECT_EQ(checks->item(last, 0)->text(), QString::fromLatin1(c.lastCheck));
        EXPECT_EQ(checks->item(last, 1)->text(), QString::fromLatin1(c.lastResult));
        // A reason appears exactly when the diagnosis failed.
        EXPECT_EQ(rig.reason().isEmpty(), c.silentFrom == 0);
        // The result has a dialog of its own and must not also open the plain text box that the
        // file check uses.
        EXPECT_TRUE(rig.shown().isEmpty());
    }
}

// The box a technician reads: the verdict and the fix first, then one row a check.
TEST(DiagnosisDialog, ShowsTheVerdictAndTheFixFirstThenEachCheck) {
    // Filled in by hand, so the dialog is tested without a window, a port or an RTU. Two checks
    // pass and the last one fails, which covers both words of the result column.
    diagnose::Diagnosis diagnosis;
    diagnosis.trouble = diagnose::Trouble::NoReply;
    diagnosis.verdict = QStringLiteral("The RTU does not answer.");
    diagnosis.fix = QString::fromLatin1(rtu::kNoReplyFix);
    diagnosis.checks = {{QStringLiteral("device"), true, QStringLiteral("COM5 is a serial device")},
                        {QStringLiteral("open"), true, QStringLiteral("19200,N,8,1")},
                        {QStringLiteral("answer"), false,
                         QStringLiteral("nothing came back to ReadWord 0x03FFFC")}};
    DiagnosisDialog dialog(diagnosis);
    const auto* verdict = dialog.findChild<QLabel*>(QStringLiteral("lblVerdict"));
    const auto* fix = dialog.findChild<QLabel*>(QStringLiteral("lblFix"));
    // findChild gives null when no label has that name, so both are checked before their text is
    // read.
    ASSERT_NE(verdict, nullptr);
    ASSERT_NE(fix, nullptr);
    EXPECT_EQ(verdict->text(), diagnosis.verdict);
    EXPECT_TRUE(verdict->font().bold());
    EXPECT_EQ(fix->text(), diagnosis.fix);
    const QTableWidget* table = dialog.checks();
    ASSERT_EQ(table->rowCount(), 3);
    ASSERT_EQ(table->columnCount(), 3);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), QStringLiteral("Check"));
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), QStringLiteral("Result"));
    EXPECT_EQ(table->horizontalHeaderItem(2)->text(), QStringLiteral("Detail"));
    const QStringList row2{table->item(2, 0)->text(), table->item(2, 1)->text(),
                           table->item(2, 2)->text()};
    // The failing check, whose false flag has to be shown as the word failed; row 0 covers ok for
    // true.
    EXPECT_EQ(row2, (QStringList{"answer", "failed", "nothing came back to ReadWord 0x03FFFC"}));
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("ok"));
    // Above the table, in reading order.
    const QWidget* top = dialog.layout()->itemAt(0)->widget();
    // Position in the layout is what puts the verdict on top, so the items are compared by widget
    // and not by text.
    EXPECT_EQ(top, verdict);
    EXPECT_EQ(dialog.layout()->itemAt(1)->widget(), fix);
}

// One recovery file a device for every front end: what a download through the command line
// saved on this device, and what the window saved in its older shared file, are both offered.
// The restore's questions wait in boxes that hold up nothing: no frame goes out before the
// answer, and the question for another RTU comes once the window is idle again.
TEST(ToolsMenu, RestoreAsksInBoxesWithoutALoopOfTheirOwn) {
    // With Boxes::Left the rig leaves question boxes standing, so the test can look at the window
    // while a question is open and press the buttons itself.
    WindowRig rig(WindowRig::Boxes::Left);
    rig.startUp();
    QFile file(rig.recoveryPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("2026-12-03T10:00:00 device=%1 mac=00:60:35:AA:BB:CC ip=10.9.8.7 "
                              "mask=255.255.0.0 gateway=10.9.0.1 node=5\r\n")
                   .arg(rig.port.deviceName())
                   .toUtf8());
    file.close();
    const auto question = [&rig]() -> QMessageBox* {
        // A closed box may still be waiting for its deferred deletion, which processEvents-style
        // handling does not always carry out; sending those events first keeps old boxes out of
        // the search.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Only a visible box counts as an open question; null means that nothing is being asked.
        for (QMessageBox* box : rig.window.findChildren<QMessageBox*>("frmQuestion")) {
            if (box->isVisible()) {
                return box;
            }
        }
        return nullptr;
    };

    rig.item("mnuRestore")->trigger();
    rig.respond();  // the line chosen; the question is this test's own
    QMessageBox* erase = question();
    ASSERT_NE(erase, nullptr);
    EXPECT_TRUE(erase->text().startsWith("Erase the RTU's configuration"))
        << erase->text().toStdString();
    // With the question still open nothing has been sent and the window is not busy, so waiting
    // for an answer blocks neither the port nor the user.
    EXPECT_TRUE(rig.rtu.requests().empty());
    EXPECT_FALSE(rig.window.isBusy());
    erase->button(QMessageBox::Yes)->click();
    // The answer only starts the restore, so it has to run to its end before the status is read.
    rig.settle();
    EXPECT_EQ(rig.status(), QStringLiteral("Restore Failed"));

    // The saved MAC address is not the RTU's, so the first attempt fails and a second question,
    // also asked with the window idle, offers to go on regardless.
    QMessageBox* force = question();
    ASSERT_NE(force, nullptr);
    EXPECT_TRUE(force->text().startsWith("The RTU belongs to another MAC address"))
        << force->text().toStdString();
    EXPECT_FALSE(rig.window.isBusy());
    force->button(QMessageBox::Yes)->click();
    rig.settle();
    EXPECT_EQ(rig.status(), QStringLiteral("Complete"));
    EXPECT_EQ(question(), nullptr);
    rig.window.form().ReadVersion->click();
    rig.settle();
    EXPECT_EQ(rig.window.form().CurrentIPText->text(), QStringLiteral("10.9.8.7 "));
}

TEST(ToolsMenu, RestoreOffersWhatTheCommandLineSavedOnTheSameDevice) {
    ToolsRig rig;
    // The same address as in the older file's line below, so both saved configurations belong to
    // this RTU.
    rig.rtu.setMacAddress({0x00, 0x60, 0x35, 0x0A, 0x0B, 0x0C});
    {
        // The block closes the file, and with it flushes the line to disk, before anything else
        // reads it. The date in 2020 makes it the older of the two entries.
        QFile shared(rig.folder.filePath(QStringLiteral("ConfigRecovery.txt")));
        ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
        shared.write(QStringLiteral("2020-01-01T08:00:00 device=%1 mac=00:60:35:0A:0B:0C "
                                    "ip=10.0.0.9 mask=255.0.0.0 gateway=10.0.0.1 node=9\r\n")
                         .arg(rig.port.deviceName())
                         .toUtf8());
    }
    RecordingEvents cliEvents;
    // A second session on the same port and clock stands in for the command line. Setting the node
    // address to 150 makes it save a configuration to the device's recovery file.
    DeviceSession commandLine(rig.port, rig.clock, rig.folder.filePath("LogFile-sim-COM1.txt"),
                              [&cliEvents](const QString& text) { cliEvents.warn(text); });
    ASSERT_TRUE(
        commandLine.run(cliEvents, DeviceSession::Port::OpenFirst, jobs::nodeAddress("150", {}))
            .complete);

    // The erase is declined, since only the list of offered lines matters here and the RTU can
    // stay as it is.
    rig.answers = {false};
    rig.item("mnuRestore")->trigger();
    rig.respond();
    EXPECT_TRUE(rig.warnings().isEmpty()) << rig.warnings().join('\n').toStdString();
    ASSERT_EQ(rig.offered.size(), 2u);
    // The newer entry comes from the device's own recovery file, the very path the window uses,
    // which shows that both front ends share it.
    EXPECT_EQ(rig.offered[0].file, rig.recoveryPath());
    EXPECT_EQ(rig.offered[0].configuration.mac.text(), QStringLiteral("00:60:35:0A:0B:0C"));
    // Compared as optionals, so a line whose node could not be read fails the test too.
    EXPECT_EQ(rig.offered[0].configuration.node, std::optional<std::uint8_t>(150));
    EXPECT_EQ(rig.offered[1].configuration.node, std::optional<std::uint8_t>(9));
}

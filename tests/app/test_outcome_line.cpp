/*
 * Drives the update window against a simulated RTU and reads back its labels, tool tips and
 * warnings, chiefly the line that reports how the last operation ended. Each window test builds
 * its own rig and moves the wall clock by assigning to the rig's time. To make an operation fail,
 * a test tells the RTU from which request on to stay silent, or hands over a file that is no
 * upgrade. Labels are read straight after a click, so the operation must have ended by the time
 * the click returns.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "MainWindow.h"
#include "OutcomeLine.h"
#include "WindowRig.h"
#include "operations/ReadCurrentSettings.h"
#include "operations/UpgradeFirmware.h"
#include "ui_frmUpdateTool.h"

// The line beside the status that says what ended, on which RTU and when; the value boxes after
// a failed read; the next step after a change cut off; a close pressed mid-operation.

namespace {
const QByteArray kMac = QByteArray::fromHex("006035123456");
const QString kMacText = QStringLiteral("00:60:35:12:34:56");
// An Intel HEX image under a header line: a segment record, then four data bytes at 8000h. Each
// record's last byte brings its sum to 0 modulo 256, so changed data needs a new one:
// 04+80+00+00+DE+AD+BE+EF is 3BCh, and 44h makes it 400h. The header's 0150 shows as 01.50 after
// the upgrade.
const QByteArray kUpgrade = "BREVANTOR 0150\r\n:020000020000FC\r\n:04800000DEADBEEF44\r\n";

struct OutcomeRig : WindowRig {
    OutcomeRig() {
        rtu.setBytes(rtu::kMacAddress, kMac);
        // The lambda reads the field at each call, so a later assignment to now takes effect at
        // the next operation.
        window.setWallClock([this] { return now; });
        window.startUp();
    }
    QString outcome() const { return window.form().Outcome_lbl->text(); }
    QTime now{7, 16};
};

// The number of the upgrade's first erase request in the window, counted from 1: the record
// reads the RTU before it.
int firstEraseOfAnUpgrade() {
    // A throwaway rig runs the same upgrade without faults, so the number follows the program's
    // real sequence and stays right if requests are added before the erase.
    OutcomeRig rig;
    rig.chooseUpgradeFile(kUpgrade);
    QTest::mouseClick(rig.window.form().btn_Start, Qt::LeftButton);
    const std::vector<QByteArray> frames = rig.rtu.requests();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The command is the frame's third byte; a shorter frame has none to look at.
        if (frames[i].size() > 2 && std::uint8_t(frames[i][2]) == rtu::Command::EraseSector) {
            return int(i) + 1;
        }
    }
    // Zero means no erase was sent; the caller's check for more than 1 stops the test on it.
    return 0;
}
}  // namespace

TEST(OutcomeLineText, NamesOperationRtuEndAndTime) {
    const struct {
        // The version is named only after a success, so the failed read drops its 01.42. Without a
        // MAC address the port stands in, with "on" for "of", and midnight is a time like any
        // other.
        Ended ended;
        QString text;
    } cases[] = {
        {{history::Operation::Upgrade, true, kMacText, "01.42", "/dev/ttyUSB0", QTime(7, 16)},
         "Upgrade of 00:60:35:12:34:56 complete at 07:16, main 01.42"},
        {{history::Operation::Read, false, kMacText, "01.42", "/dev/ttyUSB0", QTime(7, 20)},
         "Read of 00:60:35:12:34:56 failed at 07:20"},
        {{history::Operation::Read, false, {}, {}, "COM3", QTime(23, 5)},
         "Read on COM3 failed at 23:05"},
        {{history::Operation::NodeAddress, true, kMacText, {}, "COM3", QTime(0, 0)},
         "Node address download of 00:60:35:12:34:56 complete at 00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcomeText(c.ended), c.text);
    }
}

TEST(OutcomeLine, CompleteUpgradeNamesTheRtuAndItsNewVersion) {
    OutcomeRig rig;
    auto& ui = rig.window.form();
    EXPECT_EQ(rig.outcome(), QString());
    rig.chooseUpgradeFile(kUpgrade);
    QTest::mouseClick(ui.btn_Start, Qt::LeftButton);
    // The indicators keep their own texts.
    EXPECT_EQ(ui.Status_lbl->text(), upgrade::kComplete);
    EXPECT_EQ(ui.Text9->text(), QStringLiteral("Working"));
    EXPECT_EQ(rig.outcome(), "Upgrade of " + kMacText + " complete at 07:16, main 01.50");
    EXPECT_TRUE(rig.warnings().isEmpty());
}

// A measure of the form's font: the line an upgrade leaves is read whole, never cut.
TEST(OutcomeLine, AnUpgradesOutcomeFitsItsLabel) {
    OutcomeRig rig;
    auto& ui = rig.window.form();
    rig.chooseUpgradeFile(kUpgrade);
    QTest::mouseClick(ui.btn_Start, Qt::LeftButton);
    // An empty label would fit any height and prove nothing.
    ASSERT_FALSE(rig.outcome().isEmpty());
    EXPECT_LE(ui.Outcome_lbl->heightForWidth(ui.Outcome_lbl->width()), ui.Outcome_lbl->height());
}

TEST(OutcomeLine, FailedReadKeepsTheBoxesAndSaysWhenTheyWereRead) {
    OutcomeRig rig;
    auto& ui = rig.window.form();
    QTest::mouseClick(ui.ReadVersion, Qt::LeftButton);
    ASSERT_EQ(ui.Status_lbl->text(), readout::kComplete);
    EXPECT_EQ(rig.outcome(), "Read of " + kMacText + " complete at 07:16, main 01.38");
    const QString mac = ui.Text10->text();
    const QString ip = ui.CurrentIPText->text();
    // Empty boxes would make the later comparison with the failed read pass for nothing.
    ASSERT_FALSE(mac.isEmpty());
    EXPECT_TRUE(ui.Text10->toolTip().isEmpty());

    rig.now = QTime(7, 20);
    // Requests count from 1, so the size plus one is the next: after 12 requests, the thirteenth
    // and all later ones go unanswered.
    rig.rtu.faults().silentFrom = int(rig.rtu.requests().size()) + 1;
    QTest::mouseClick(ui.ReadVersion, Qt::LeftButton);
    EXPECT_EQ(ui.Status_lbl->text(), readout::kFailed);
    // Nothing was read: the RTU is named by its port.
    EXPECT_EQ(rig.outcome(), "Read on " + rig.port.deviceName() + " failed at 07:20");
    EXPECT_EQ(ui.Text10->text(), mac);
    EXPECT_EQ(ui.CurrentIPText->text(), ip);
    const QString tip = QStringLiteral("Read at 07:16; the read at 07:20 failed.");
    EXPECT_EQ(ui.Text10->toolTip(), tip);
    EXPECT_EQ(ui.CurrentIPText->toolTip(), tip);

    // A complete read again: the boxes are this read's, and say nothing more.
    rig.now = QTime(7, 25);
    // Zero lets the RTU answer again.
    rig.rtu.faults().silentFrom = 0;
    QTest::mouseClick(ui.ReadVersion, Qt::LeftButton);
    EXPECT_EQ(rig.outcome(), "Read of " + kMacText + " complete at 07:25, main 01.38");
    EXPECT_TRUE(ui.Text10->toolTip().isEmpty());
}

TEST(OutcomeLine, UpgradeCutOffAfterItsEraseTellsTheNextStep) {
    const int erase = firstEraseOfAnUpgrade();
    ASSERT_GT(erase, 1);
    OutcomeRig rig;
    auto& ui = rig.window.form();
    rig.chooseUpgradeFile(kUpgrade);
    // With the first erase as request 9, requests 9 and 10 are answered and 11 is the first left
    // without a reply.
    rig.rtu.faults().silentFrom = erase + 2;  // past both erases
    QTest::mouseClick(ui.btn_Start, Qt::LeftButton);
    EXPECT_EQ(ui.Status_lbl->text(), upgrade::kUpgradeFailed);
    EXPECT_TRUE(ui.Reason_lbl->text().contains(upgrade::kFirmwareErased))
        << ui.Reason_lbl->text().toStdString();
    // The warning must be exactly this text, whereas the label above may carry it among other
    // words.
    EXPECT_TRUE(rig.warnings().contains(upgrade::kFirmwareErased));
    EXPECT_EQ(rig.outcome(), "Upgrade of " + kMacText + " failed at 07:16");
}

TEST(OutcomeLine, UpgradeRefusedBeforeItsEraseTellsNone) {
    OutcomeRig rig;
    auto& ui = rig.window.form();
    rig.chooseUpgradeFile("not an upgrade file\r\n");
    QTest::mouseClick(ui.btn_Start, Qt::LeftButton);
    EXPECT_EQ(ui.Status_lbl->text(), upgrade::kUpgradeFailed);
    EXPECT_FALSE(ui.Reason_lbl->text().contains(upgrade::kFirmwareErased));
    EXPECT_FALSE(rig.warnings().contains(upgrade::kFirmwareErased));
    EXPECT_TRUE(rig.rtu.erases().empty());
}

TEST(OutcomeLine, ClosePressedMidOperationSaysWhyTheWindowWaits) {
    OutcomeRig rig;
    rig.window.show();
    bool refused = false;
    // Runs while the operation waits on the port, which is how a close can arrive in the middle of
    // a click. Once refused it does not try again, so exactly one warning is expected below.
    rig.port.setOnWait([&] {
        if (!refused) {
            refused = !rig.window.close();
        }
    });
    QTest::mouseClick(rig.window.form().ReadVersion, Qt::LeftButton);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(rig.window.isVisible());
    EXPECT_EQ(rig.warnings(), QStringList{MainWindow::kCloseWaits});
    EXPECT_FALSE(rig.window.isBusy());
}

TEST(OutcomeLine, PortLabelNamesTheDeviceTheComPortOpens) {
    OutcomeRig rig;
    rig.settle();
    EXPECT_EQ(rig.window.portLabel()->text(), "Port: " + rig.port.deviceName());
}

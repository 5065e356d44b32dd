/*
 * Runs the main window against a simulated port and RTU and checks what the operator sees together
 * with what reached the device. Each test builds a WindowRig, calls startUp(), fills the form,
 * presses a button and then reads labels, warnings, port state, recorded requests or the simulated
 * memory. In most tests the operation runs on the caller's thread, so it has ended when the click
 * returns, and a callback made while the port waits is the place to look at the window in
 * mid-operation. The thread tests run it on a worker thread instead and wait for the window's
 * signals.
 */
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "InstructionDialogs.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "UpgradeFileBrowser.h"
#include "WindowRig.h"
#include "link/PortDiagnosis.h"
#include "link/PortMap.h"
#include "operations/NodeAddressDownload.h"
#include "testsupport/ForwardingPort.h"
#include "testsupport/SimPort.h"
#include "ui_frmUpdateTool.h"

namespace {
// One minute in milliseconds, as an upper limit for waits on the worker thread. A wait ends as
// soon as its condition holds, so the limit costs time only when something hangs.
constexpr int kHangLimitMs = 60'000;

}  // namespace

// Fixes the defaults: port 1 at 19200,N,8,1 without handshaking, no warning, and a log that holds
// the header line alone.
TEST(MainWindowStartUp, WithoutStoredSettingsOpensComOneAndWritesOnlyTheHeader) {
    WindowRig rig;
    {
        // Leaves text in the log beforehand; without it the comparison below could not tell a log
        // started afresh from one that was appended to.
        QFile old(rig.logPath());
        old.open(QIODevice::WriteOnly);
        old.write("\"tx: 2 \"\r\nfrom an earlier run\r\n");
    }
    rig.window.startUp();
    EXPECT_EQ(rig.logBytes(), QByteArray("\"Brevantor Debug File\"\r\n"));
    EXPECT_TRUE(rig.port.isOpen());
    EXPECT_EQ(rig.port.portNumber(), 1);
    EXPECT_EQ(rig.port.settings(), QStringLiteral("19200,N,8,1"));
    EXPECT_EQ(rig.port.handshaking(), 0);
    EXPECT_TRUE(rig.warnings().isEmpty());
    EXPECT_EQ(QCoreApplication::applicationName(), kApplicationTitle);
    EXPECT_EQ(QDir(rig.window.fileBrowser().folder()), QDir::current());
    EXPECT_TRUE(rig.allEnabled(true));
}

// The stored values are valid and cause no warning, yet once start-up is over the port has the
// defaults: 1 and not 3, 19200,N,8,1 and not 9600,E,7,2.
TEST(MainWindowStartUp, StoredValuesDoNotOutlastStartUp) {
    WindowRig rig({{"CommPort", "3"}, {"Settings", "9600,E,7,2"}, {"Handshaking", "2"}});
    rig.window.startUp();
    EXPECT_EQ(rig.port.portNumber(), 1);
    EXPECT_TRUE(rig.port.isOpen());
    EXPECT_EQ(rig.port.settings(), QStringLiteral("19200,N,8,1"));
    EXPECT_EQ(rig.port.handshaking(), 0);
    EXPECT_TRUE(rig.warnings().isEmpty());
}

// Three values that the port refuses: words, a setting with its last part missing, and a
// handshaking number out of range. Each gets a rig of its own, so the count of one warning belongs
// to that value alone.
TEST(MainWindowStartUp, RejectedStoredValueWarnsAndOpensNoPort) {
    for (const auto& [key, value] : std::vector<std::pair<QString, QString>>{
             {"Settings", "fast please"}, {"Settings", "19200,N,8"}, {"Handshaking", "9"}}) {
        WindowRig rig({{key, value}});
        rig.window.startUp();
        EXPECT_EQ(rig.warnings().size(), 1) << key.toStdString();
        EXPECT_FALSE(rig.port.isOpen());
        // isOpen() alone would also be false for a port that was opened and closed again; the
        // count rules that out.
        EXPECT_EQ(rig.port.openCount(), 0);
        // The header is written even when no port could be opened.
        EXPECT_EQ(rig.logBytes(), QByteArray("\"Brevantor Debug File\"\r\n"));
    }
}

TEST(MainWindowStartUp, StoredSettingsCountQuotedOrNot) {
    // An INI store reads the unquoted form as a list of its parts.
    if (QSettings().fileName().startsWith(QLatin1String("\\HKEY_"))) {
        // The test writes lines of an INI file by hand, which has no meaning where the settings
        // are kept in the registry.
        GTEST_SKIP() << "the stored settings are no INI file here but the Windows registry";
    }
    // The line as it stands in the file, the value it must amount to, and whether the port refuses
    // that value.
    struct Case {
        const char* line;
        const char* settings;
        bool rejected;
    };
    const Case cases[] = {
        {"Settings=1234,N,8,1", "1234,N,8,1", true},
        {"Settings=\"1234,N,8,1\"", "1234,N,8,1", true},
        {"Settings=19200,N,8", "19200,N,8", true},
        {"Settings=9600,E,7,2", "9600,E,7,2", false},
        {"Settings=\"9600,E,7,2\"", "9600,E,7,2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        WindowRig rig;
        {
            // On a new machine the settings folder does not exist yet.
            QFile store(QSettings().fileName());
            // Opening a file for writing creates the file but not its folder.
            QDir().mkpath(QFileInfo(store).absolutePath());
            ASSERT_TRUE(store.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Written as raw bytes, since QSettings would add the quotes itself and the unquoted
            // form would go untested. The block around the file closes it, so its content is
            // complete before startUp() reads it.
            store.write(QByteArray("[Properties]\n") + c.line + "\n");
        }
        rig.window.startUp();
        EXPECT_EQ(rig.port.isOpen(), !c.rejected);
        if (c.rejected) {
            // A second port is given the same value so that its error text can serve as the
            // expected warning. For 1234,N,8,1 unquoted, the text matches only if the parts were
            // joined with their commas again.
            SimPort probe(rig.rtu, rig.clock);
            ASSERT_FALSE(probe.setSettings(QString::fromLatin1(c.settings)));
            EXPECT_EQ(rig.warnings(), QStringList{probe.errorString()});
        } else {
            EXPECT_TRUE(rig.warnings().isEmpty());
        }
    }
}

// Values that are no number, and a port number far out of range, count as not stored: no warning,
// and the default port opens. A handshaking of 9 is different: it is a number the port refuses,
// and the test above expects a warning for it.
TEST(MainWindowStartUp, GarbageStoredValuesArePassedOver) {
    WindowRig rig({{"CommPort", "seven"}, {"Handshaking", "x"}});
    rig.window.startUp();
    EXPECT_TRUE(rig.warnings().isEmpty());
    EXPECT_TRUE(rig.port.isOpen());
    WindowRig big({{"CommPort", "99999"}});
    big.window.startUp();
    EXPECT_TRUE(big.warnings().isEmpty());
    EXPECT_TRUE(big.port.isOpen());
    EXPECT_EQ(big.port.portNumber(), 1);
}

// A port that cannot be opened must not stop the program from starting.
TEST(MainWindowStartUp, MissingComOneWarnsOnceAndStartUpCompletes) {
    WindowRig rig;
    // The simulated machine has port 2 alone, so opening port 1 fails during start-up and the menu
    // choice below succeeds.
    rig.port.setExistingPorts({2});
    rig.window.startUp();
    EXPECT_EQ(rig.warnings().size(), 1);
    EXPECT_FALSE(rig.port.isOpen());
    // The operator can then choose another port from the menu.
    rig.window.form().mnuCom2->trigger();
    EXPECT_TRUE(rig.port.isOpen());
    EXPECT_EQ(rig.port.portNumber(), 2);
}

// The check mark stays on Com 1 whichever port is chosen; the choice shows in the port itself.
TEST(MainWindowPorts, MenuChoiceNeverMovesTheCheckMark) {
    WindowRig rig;
    rig.window.startUp();
    auto& ui = rig.window.form();
    for (QAction* action : {ui.mnuCom3, ui.mnuCom1, ui.mnuCom4, ui.mnuCom2}) {
        action->trigger();
        EXPECT_TRUE(ui.mnuCom1->isChecked());
        EXPECT_FALSE(ui.mnuCom2->isChecked() || ui.mnuCom3->isChecked() || ui.mnuCom4->isChecked());
    }
    // Com 2 was the last item triggered, so this shows that the choices did reach the port.
    EXPECT_EQ(rig.port.portNumber(), 2);
}

// Covers the three sources of a device name: Com 1 is set in the map, Com 2 and Com 4 come from
// the stored settings, and Com 3 falls back to the platform default.
TEST(MainWindowPorts, EachComItemTellsItsDeviceAndWhetherItIsThere) {
    WindowRig rig;
    const QString present = rig.folder.filePath(QStringLiteral("ttyUSB0"));
    const QString missing = rig.folder.filePath(QStringLiteral("ttyGone"));
    // An ordinary empty file is enough, as the tooltip depends on whether the path exists. The
    // temporary QFile creates it and closes it at the end of the statement.
    QFile(present).open(QIODevice::WriteOnly);
    QSettings().setValue(QStringLiteral("Ports/Com2"), present);
    QSettings().setValue(QStringLiteral("Ports/Com4"), missing);
    PortMap map;
    map.setDevice(1, missing);
    rig.window.setPortMap(map);
    rig.window.startUp();
    auto& ui = rig.window.form();
    const QString native = QDir::toNativeSeparators(missing);
    EXPECT_EQ(ui.mnuCom1->toolTip(), "Opens " + native + " (from --com); no such device");
    EXPECT_EQ(ui.mnuCom2->toolTip(), "Opens " + QDir::toNativeSeparators(present) +
                                         " (from the stored setting Ports/Com2); device present");
    // Compared up to the semicolon only, because whether the default device exists depends on the
    // machine that runs the test.
    EXPECT_TRUE(ui.mnuCom3->toolTip().startsWith(
        "Opens " + QDir::toNativeSeparators(PortMap::platformDefault(3)) +
        " (the platform default); "));
    EXPECT_EQ(ui.mnuCom4->toolTip(),
              "Opens " + native + " (from the stored setting Ports/Com4); no such device");
    for (QAction* item : {ui.mnuCom1, ui.mnuCom2, ui.mnuCom3, ui.mnuCom4}) {
        // The same words go to the status tip, so that both ways of showing help agree.
        EXPECT_EQ(item->statusTip(), item->toolTip());
    }
    EXPECT_EQ(ui.mnuCom1->text(), QStringLiteral("Com &1"));
    // A QMenu does not show the tooltips of its items unless this is switched on.
    EXPECT_TRUE(ui.mnuCommPort->toolTipsVisible());

    // Plugged in after start-up: the menu says so the next time it opens.
    QFile(missing).open(QIODevice::WriteOnly);
    // Sends by hand the signal a menu gives just before it opens, so no menu has to pop up during
    // the test.
    emit ui.mnuCommPort->aboutToShow();
    EXPECT_EQ(ui.mnuCom1->toolTip(), "Opens " + native + " (from --com); device present");
}

TEST(MainWindowFrame, FixedFrameWithACloseBoxOnly) {
    WindowRig rig;
    rig.window.startUp();
    // The type is compared under its mask because Qt::Dialog contains the bit of Qt::Window;
    // testing that one bit would accept a dialog too.
    const Qt::WindowFlags flags = rig.window.windowFlags();
    // A normal window, so that it stays in the task list; see MainWindow::applyLook.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(rig.window.minimumSize(), rig.window.maximumSize());
}

// The click returns after the operation has ended, so the state during it has to be taken in the
// callback that the port makes while it waits.
TEST(MainWindowBusy, ButtonsAreDisabledDuringAnOperationAndEnabledAfter) {
    WindowRig rig;
    rig.window.startUp();
    bool checked = false;
    bool disabledDuring = false;
    rig.port.setOnWait([&] {
        // The port waits many times in one operation; the flag keeps the first look and ignores
        // the rest.
        if (!checked) {
            checked = true;
            disabledDuring = rig.allEnabled(false) && rig.window.isBusy();
        }
    });
    QTest::mouseClick(rig.window.form().ReadVersion, Qt::LeftButton);
    // Tells a callback that never ran apart from one that found the buttons enabled.
    EXPECT_TRUE(checked);
    EXPECT_TRUE(disabledDuring);
    EXPECT_TRUE(rig.allEnabled(true));
}

TEST(MainWindowBusy, CloseBoxIsRefusedWhileAnOperationRuns) {
    WindowRig rig;
    rig.window.startUp();
    rig.window.show();
    bool refused = false;
    rig.port.setOnWait([&] {
        if (!refused) {
            // close() returns false when the window refuses the close event. The attempt is
            // repeated at each wait until one has been refused.
            refused = !rig.window.close();
        }
    });
    QTest::mouseClick(rig.window.form().ReadVersion, Qt::LeftButton);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(rig.window.isVisible());
}

// Every control that reaches the port, and what stays usable while an operation runs.
TEST(MainWindowBusy, ButtonsAndPortMenuAreDisabledDuringEveryOperation) {
    // The object names of the buttons, found at run time, so that one body serves four operations.
    const struct {
        const char* button;
    } cases[] = {{"btn_Start"}, {"ReadVersion"}, {"cmdDownloadRTUaddress"}, {"SaveIPAddress"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        WindowRig rig;
        rig.window.startUp();
        auto& ui = rig.window.form();
        // All boxes get valid input whichever button is pressed, so each operation can run to
        // Complete. The last record shows the form of the file: 04 bytes at offset 8000, then
        // DEADBEEF; the sum of the bytes ends in BC, and 100 - BC = 44 (hex) is its checksum.
        rig.chooseUpgradeFile("BREVANTOR 0150\r\n:020000020000FC\r\n:04800000DEADBEEF44\r\n");
        ui.txtRTUaddress->setText(QStringLiteral("200"));
        ui.NewIPText->setText(QStringLiteral("10.1.2.30"));
        ui.NewSubNetMaskText->setText(QStringLiteral("255.255.255.0"));
        ui.NewDefaultGatewayText->setText(QStringLiteral("10.1.2.1"));
        // Taken before the press, so that the comparison below leaves out the opening done at
        // start-up.
        const int opens = rig.port.openCount();
        bool checked = false;
        bool lockedDuring = false;
        rig.port.setOnWait([&] {
            if (checked) {
                return;
            }
            checked = true;
            // The Read menu item must stay enabled: the instructions can be opened while an
            // operation runs.
            lockedDuring = rig.allEnabled(false) && rig.portItemsEnabled(false) &&
                           ui.mnuRead->isEnabled() && rig.window.isBusy();
            // Neither the menu nor a direct call may take the port from the operation.
            ui.mnuCom2->trigger();
            rig.window.selectPort(3);
        });
        QTest::mouseClick(rig.window.findChild<QPushButton*>(QString::fromLatin1(c.button)),
                          Qt::LeftButton);
        EXPECT_TRUE(checked);
        EXPECT_TRUE(lockedDuring);
        EXPECT_EQ(ui.Status_lbl->text(), QStringLiteral("Complete"));
        EXPECT_EQ(rig.port.portNumber(), 1);
        // The number alone would not show a port that was closed and opened again under the same
        // number.
        EXPECT_EQ(rig.port.openCount(), opens);
        EXPECT_TRUE(rig.allEnabled(true));
        EXPECT_TRUE(rig.portItemsEnabled(true));

        // Once it has ended the menu works again.
        ui.mnuCom2->trigger();
        // This also proves that the same trigger would have moved the port during the operation,
        // had it not been locked.
        EXPECT_EQ(rig.port.portNumber(), 2);
    }
}

// Follows one read from the button to the boxes. The node address is set in the simulated RTU
// first, so the 200 shown must have come over the line.
TEST(MainWindowOperations, ReadCurrentSettingsFillsTheBoxes) {
    WindowRig rig;
    rig.rtu.setNodeAddress(200);
    rig.window.startUp();
    auto& ui = rig.window.form();
    QTest::mouseClick(ui.ReadVersion, Qt::LeftButton);
    EXPECT_EQ(ui.Status_lbl->text(), QStringLiteral("Complete"));
    EXPECT_EQ(ui.Status_lbl->palette().color(QPalette::Window), QColor(0, 255, 0));
    EXPECT_EQ(ui.Text9->text(), QStringLiteral("Retry: 0"));
    EXPECT_EQ(ui.Text10->text(), QStringLiteral("00.60.35.12.34.56"));
    EXPECT_EQ(ui.Text2->text(), QStringLiteral("8 Slot Base"));
    // The blank at the end belongs to the text shown, and the comparison is exact.
    EXPECT_EQ(ui.CurrentIPText->text(), QStringLiteral("192.168.1.10 "));
    EXPECT_EQ(ui.txtDownloadedNodeAddress->text(), QStringLiteral("200"));
}

// 99 is refused before anything is sent: the empty request list shows that the RTU was not
// reached, and the buttons are free again at once.
TEST(MainWindowOperations, RefusedNodeAddressColoursTheBoxRed) {
    WindowRig rig;
    rig.window.startUp();
    auto& ui = rig.window.form();
    ui.txtRTUaddress->setText(QStringLiteral("99"));
    QTest::mouseClick(ui.cmdDownloadRTUaddress, Qt::LeftButton);
    EXPECT_EQ(ui.Status_lbl->text(), QStringLiteral("Write Failed - Enter valid address"));
    EXPECT_EQ(ui.Status_lbl->palette().color(QPalette::Window), QColor(255, 0, 0));
    EXPECT_EQ(ui.txtRTUaddress->palette().color(QPalette::Base), QColor(255, 0, 0));
    EXPECT_TRUE(rig.rtu.requests().empty());
    EXPECT_TRUE(rig.allEnabled(true));
}

// Shows the end state of an upgrade without faults; the memory check proves that the bytes of the
// file's data record arrived at their address.
TEST(MainWindowOperations, UpgradeShowsPhasesAndFillsTheBar) {
    WindowRig rig;
    rig.window.startUp();
    auto& ui = rig.window.form();
    rig.chooseUpgradeFile("BREVANTOR 0150\r\n:020000020000FC\r\n:04800000DEADBEEF44\r\n");
    QTest::mouseClick(ui.btn_Start, Qt::LeftButton);
    EXPECT_EQ(ui.Status_lbl->text(), QStringLiteral("Complete"));
    EXPECT_EQ(ui.Text9->text(), QStringLiteral("Working"));
    EXPECT_EQ(ui.ProgressBar1->maximum(), 200000);
    EXPECT_EQ(ui.ProgressBar1->value(), 200000);
    EXPECT_EQ(rig.rtu.bytesAt(0x8000, 4), QByteArray::fromHex("DEADBEEF"));
}

// What the boxes hold at the press is what is sent; an edit while the operation runs, even
// before a retry, counts from the next press.
TEST(MainWindowOperations, EditsDuringAnOperationCountFromTheNextPress) {
    // Three operations follow one another on the same rig, each edited while it runs. The first
    // and the third also fail once, so that a second attempt starts after the edit.
    WindowRig rig;
    rig.window.startUp();
    auto& ui = rig.window.form();
    rig.rtu.faults().atRequest[1] = RtuFault::WrongFirstByte;  // the first attempt fails
    ui.txtRTUaddress->setText(QStringLiteral("200"));
    // Runs at each wait, so the box already holds 111 when the second attempt begins; the memory
    // must hold 200 all the same.
    rig.port.setOnWait([&] { ui.txtRTUaddress->setText(QStringLiteral("111")); });
    QTest::mouseClick(ui.cmdDownloadRTUaddress, Qt::LeftButton);
    EXPECT_EQ(ui.Status_lbl->text(), QStringLiteral("Complete"));
    EXPECT_EQ(ui.Text9->text(), QStringLiteral("Retry: 2"));
    // Two bytes of value 200, the address stored twice.
    EXPECT_EQ(rig.rtu.bytesAt(0x5FF6, 2), QByteArray(2, char(200)));
    EXPECT_EQ(ui.txtRTUaddress->text(), QStringLiteral("111"));

    ui.NewIPText->setText(QStringLiteral("10.1.2.30"));
    ui.NewSubNetMaskText->setText(QStringLiteral("255.255.255.0"));
    ui.NewDefaultGatewayText->setText(QStringLiteral("10.1.2.1"));
    rig.port.setOnWait([&] { ui.NewIPText->setText(QStringLiteral("10.9.9.9")); });
    QTest::mouseClick(ui.SaveIPAddress, Qt::LeftButton);
    EXPECT_EQ(ui.Status_lbl->text(), QStringLiteral("Complete"));
    EXPECT_EQ(rig.rtu.bytesAt(0x5FE0, 4), QByteArray::fromHex("0A01021E"));

    // The file whose path Text1 held at the press, though another is chosen during the first,
    // failed attempt.
    rig.chooseUpgradeFile("BREVANTOR 0150\r\n:020000020000FC\r\n:04800000DEADBEEF44\r\n");
    // The other file differs in both version and data, so the memory tells which of the two was
    // sent.
    const QString other = rig.folder.filePath(QStringLiteral("other.h86"));
    QFile file(other);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("BREVANTOR 0160\r\n:020000020000FC\r\n:048000000102030472\r\n");
    file.close();
    const auto& sent = rig.rtu.requests();
    // Faults are keyed by how many times a command has been sent, and the two downloads above
    // count too. If they sent, say, two erases, the first erase of the upgrade is the third, hence
    // the + 1 below. Byte 2 of a frame holds the command.
    const int erasesBefore = int(std::count_if(sent.begin(), sent.end(), [](const QByteArray& f) {
        return f[2] == char(rtu::EraseSector);
    }));
    rig.rtu.faults().atCommand[{rtu::EraseSector, erasesBefore + 1}] = RtuFault::Refusal;
    rig.port.setOnWait([&] { ui.Text1->setText(other); });
    QTest::mouseClick(ui.btn_Start, Qt::LeftButton);
    EXPECT_EQ(ui.Status_lbl->text(), QStringLiteral("Complete"));
    EXPECT_EQ(ui.Text9->text(), QStringLiteral("Retry: 1"));
    EXPECT_EQ(rig.rtu.bytesAt(0x8000, 4), QByteArray::fromHex("DEADBEEF"));
    // 01 50 is the version from the header of the first file; the other file would have left 01
    // 60.
    EXPECT_EQ(rig.rtu.bytesAt(0x3FFFC, 2), QByteArray::fromHex("0150"));
    EXPECT_EQ(ui.Text1->text(), other);
    // Choosing another file in the middle of the upgrade must not raise a message either.
    EXPECT_TRUE(rig.warnings().isEmpty());
}

// Upgrade/BlockSize joins records into larger write frames; a bad value warns and changes
// nothing on the wire.
TEST(MainWindowOperations, StoredBlockSizeShapesTheWriteFrames) {
    // The file has four records of 16 bytes, 64 in all: a block size of 64 makes one frame, 32
    // makes two, and no value or a refused one leaves four. 300 and a word that is no number are
    // the two refused values, each with one warning.
    const struct {
        const char* stored;
        std::size_t dataFrames;
        int warnings;
    } cases[] = {{nullptr, 4, 0}, {"64", 1, 0}, {"32", 2, 0}, {"300", 4, 1}, {"many", 4, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "not stored");
        WindowRig rig;
        rig.window.startUp();
        // Stored after startUp(), so the test also shows that a changed block size counts without
        // a new start.
        if (c.stored) {
            QSettings().setValue(QStringLiteral("Upgrade/BlockSize"),
                                 QString::fromLatin1(c.stored));
        }
        auto& ui = rig.window.form();
        rig.chooseUpgradeFile(
            "BREVANTOR 0150\r\n:020000020000FC\r\n"
            ":10800000000102030405060708090A0B0C0D0E0FF8\r\n"
            ":10801000101112131415161718191A1B1C1D1E1FE8\r\n"
            ":10802000202122232425262728292A2B2C2D2E2FD8\r\n"
            ":10803000303132333435363738393A3B3C3D3E3FC8\r\n");
        QTest::mouseClick(ui.btn_Start, Qt::LeftButton);
        EXPECT_EQ(ui.Status_lbl->text(), QStringLiteral("Complete"));
        // Erases, version, data frames, region size and sum; the reads that identify the RTU
        // for the record are no part of it.
        const auto& frames = rig.rtu.requests();
        // Without a stored value this makes 3 + 4 + 2 = 9 frames, and with 64 it makes 3 + 1 + 2 =
        // 6. Read commands are filtered out by the command in byte 2.
        EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                                [](const QByteArray& f) { return f[2] != char(rtu::ReadWord); }),
                  3 + c.dataFrames + 2);
        EXPECT_EQ(rig.warnings().size(), c.warnings);
        if (c.warnings) {
            EXPECT_TRUE(rig.warnings().first().contains(QStringLiteral("Upgrade/BlockSize")));
        }
        // The content must be the same however the records were joined.
        EXPECT_EQ(rig.rtu.bytesAt(0x8000, 4), QByteArray::fromHex("00010203"));
        // The stored value is left as it was, even a refused one. For the case without a value
        // both sides are empty strings.
        EXPECT_EQ(QSettings().value(QStringLiteral("Upgrade/BlockSize")).toString(),
                  QString::fromLatin1(c.stored));
    }
}

// The reason of a failed attempt is the tooltip of Status_lbl and the line under the form until
// a later status replaces it; the fixed frame grows by that line and shrinks back.
TEST(MainWindowOperations, FailedAttemptExplainedUnderTheFormAndInTheTooltip) {
    // Takes one rig through a failure and then a success, to see the reason line appear and go
    // again.
    WindowRig rig;
    rig.window.startUp();
    rig.window.show();
    auto& ui = rig.window.form();
    // The size before any failure, against which both the growth and the return are measured.
    const QSize plain = rig.window.size();
    EXPECT_TRUE(ui.Reason_lbl->isHidden());
    EXPECT_TRUE(ui.Reason_lbl->text().isEmpty());

    rig.chooseUpgradeFile("BREVANTOR 0150\r\n:04800000DEADBEEF44\r\n");
    // The simulated RTU gives no answer from the first request on; the 0 set further down makes it
    // answer again.
    rig.rtu.faults().silentFrom = 1;
    QTest::mouseClick(ui.btn_Start, Qt::LeftButton);
    // What the upgrade made of it, then what to check on a line that gave nothing back.
    const QString reason =
        QStringLiteral(
            "The RTU did not answer the erase of the sector at 0x008000. The RTU "
            "did not answer the erase of the sector at 0x020000. ") +
        QString::fromLatin1(rtu::kNoReplyFix);
    EXPECT_EQ(ui.Status_lbl->text(), QStringLiteral("Upgrade Failed"));
    EXPECT_EQ(ui.Status_lbl->palette().color(QPalette::Window), QColor(255, 0, 0));
    EXPECT_EQ(ui.Status_lbl->toolTip(), reason);
    EXPECT_EQ(ui.Reason_lbl->text(), reason);
    EXPECT_TRUE(ui.Reason_lbl->isVisible());
    EXPECT_TRUE(ui.Reason_lbl->wordWrap());
    // Only the height may change, so the controls above the line keep their places.
    EXPECT_EQ(rig.window.width(), plain.width());
    EXPECT_GT(rig.window.height(), plain.height());
    // The frame stays fixed at its new size: the limits have to move together with the height.
    EXPECT_EQ(rig.window.minimumSize(), rig.window.maximumSize());
    // The whole reason fits the line, however many lines it takes.
    QApplication::processEvents();
    // Layout and resizing take effect through events, so these are handled before the label is
    // measured.
    EXPECT_LE(ui.Reason_lbl->heightForWidth(ui.Reason_lbl->width()), ui.Reason_lbl->height());
    EXPECT_TRUE(rig.warnings().isEmpty());

    rig.rtu.faults().silentFrom = 0;
    // A different operation that succeeds is enough to clear the reason, as it belongs to the last
    // status and not to the upgrade.
    QTest::mouseClick(ui.ReadVersion, Qt::LeftButton);
    EXPECT_EQ(ui.Status_lbl->text(), QStringLiteral("Complete"));
    EXPECT_TRUE(ui.Status_lbl->toolTip().isEmpty());
    EXPECT_TRUE(ui.Reason_lbl->isHidden());
    EXPECT_TRUE(ui.Reason_lbl->text().isEmpty());
    // Both width and height must be back, so that repeated failures do not make the window grow
    // step by step.
    EXPECT_EQ(rig.window.size(), plain);
}

// On the worker thread: the operation waits in the middle of an exchange while the window goes
// on handling events, shows the operation's first stage and keeps the port out of reach.
TEST(MainWindowThread, WindowIsServedWhileTheOperationWaitsOnItsOwnThread) {
    WindowRig rig({}, LinkWorker::Runs::OnOwnThread);
    // Made before startUp(), so that no signal can come before the spy listens.
    QSignalSpy settled(&rig.window, &MainWindow::settled);
    rig.window.startUp();
    // On its own thread the start-up work goes on after startUp() returns; the port may be looked
    // at once the window has settled.
    ASSERT_TRUE(settled.wait(kHangLimitMs));
    ASSERT_TRUE(rig.port.isOpen());
    auto& ui = rig.window.form();
    rig.rtu.setNodeAddress(201);

    // Two semaphores pass control between the threads: the worker releases the first when it is
    // inside an exchange, then blocks on the second until the test lets it go on.
    QSemaphore reached;
    QSemaphore release;
    QThread* exchangeThread = nullptr;
    rig.port.setOnWait([&] {
        // Just the first wait blocks, as the pointer is set from then on. The worker writes it
        // before reached.release() and the test reads it after the acquire, so the two threads do
        // not touch it at once.
        if (exchangeThread == nullptr) {
            exchangeThread = QThread::currentThread();
            reached.release();
            release.acquire();
        }
    });
    QSignalSpy finished(&rig.window, &MainWindow::operationFinished);
    QTest::mouseClick(ui.ReadVersion, Qt::LeftButton);
    // This blocks the window's thread without handling events, which works because the exchange
    // runs on the other thread. On the caller's thread the click itself would never return.
    ASSERT_TRUE(reached.tryAcquire(1, kHangLimitMs));

    // qWaitFor handles events while it waits, so the status can reach the label although the
    // worker is still held.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui.Status_lbl->text() == QStringLiteral("Working"); },
                                kHangLimitMs));
    EXPECT_TRUE(rig.window.isBusy());
    EXPECT_TRUE(rig.allEnabled(false));
    EXPECT_TRUE(rig.portItemsEnabled(false));
    // The port number of 1 further down shows that this choice had no effect.
    ui.mnuCom2->trigger();
    EXPECT_FALSE(rig.window.close());
    release.release();

    // The worker's result arrives through this thread's event loop, which the wait runs.
    ASSERT_TRUE(finished.wait(kHangLimitMs));
    // Proves that the exchange did not run on the window's thread; otherwise the checks above
    // would mean little.
    EXPECT_NE(exchangeThread, rig.window.thread());
    EXPECT_EQ(ui.Status_lbl->text(), QStringLiteral("Complete"));
    EXPECT_EQ(ui.txtDownloadedNodeAddress->text(), QStringLiteral("201"));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(rig.allEnabled(true));
    EXPECT_TRUE(rig.portItemsEnabled(true));
    EXPECT_EQ(rig.port.portNumber(), 1);
    // The callback refers to the semaphores and the pointer, which are declared after the rig and
    // so are destroyed before it. It is removed so that closing the rig cannot call into them.
    rig.port.setOnWait({});
}

// Between jobs the worker's event loop reads the port, so every job hands it back settled:
// hearing every byte, as a port left waiting for a reply's length would not.
TEST(MainWindowThread, EveryJobLeavesThePortSettled) {
    // Counts the calls of settle() and leaves the rest to the forwarding base, so the worker can
    // be checked without a window.
    class SettlingPort final : public ForwardingPort {
    public:
        using ForwardingPort::ForwardingPort;
        void settle() override { ++settled; }
        int settled = 0;
    };
    for (const auto runs : {LinkWorker::Runs::OnCallersThread, LinkWorker::Runs::OnOwnThread}) {
        RtuModel rtu;
        VirtualClock clock;
        SimPort sim(rtu, clock);
        SettlingPort port(sim);
        QTemporaryDir folder;
        std::vector<int> settledBefore;
        int done = 0;
        // Declared last and so destroyed first: the port, the clock and the variables that the
        // jobs refer to outlive the worker.
        LinkWorker worker(port, clock, folder.filePath(QStringLiteral("LogFile.txt")),
                          folder.filePath(QStringLiteral("ServiceHistory.sqlite")), {}, runs);
        for (int job = 0; job < 3; ++job) {
            // Each job notes how often the port had been settled when it began. The second
            // function counts the jobs that have reported their end.
            worker.post([&](DeviceSession&) { settledBefore.push_back(port.settled); },
                        [&] { ++done; });
        }
        // Handling events lets the ends of the jobs arrive when they ran on the worker's thread;
        // the short sleep keeps the loop from using a whole processor.
        for (QDeadlineTimer most(kHangLimitMs); done < 3 && !most.hasExpired();) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        ASSERT_EQ(done, 3);
        // The first job finds 0, the second 1 and the third 2, so the port was settled between any
        // two jobs and not just three times at the end.
        EXPECT_EQ(settledBefore, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(port.settled, 3);
    }
}

// The same failing upgrade on the worker thread shows what it shows on the caller's: every
// event arrives, in order, before the end.
TEST(MainWindowThread, EventsArriveInOrderBeforeTheEnd) {
    // One list for each way of running; what the first pass shows is the expected value for the
    // second.
    QStringList shown[2];
    int row = 0;
    for (const auto runs : {LinkWorker::Runs::OnCallersThread, LinkWorker::Runs::OnOwnThread}) {
        WindowRig rig({}, runs);
        QSignalSpy settled(&rig.window, &MainWindow::settled);
        rig.window.startUp();
        // On the caller's thread the window may have settled already, and a wait for a signal that
        // is past would run to the limit. Hence the state is asked first.
        ASSERT_TRUE(rig.window.isSettled() || settled.wait(kHangLimitMs));
        auto& ui = rig.window.form();
        rig.chooseUpgradeFile("BREVANTOR 0150\r\n:020000020000FC\r\n:04800000DEADBEEF44\r\n");
        // The first request is refused, so the run has a failed attempt whose events must arrive
        // in order as well.
        rig.rtu.faults().atRequest[1] = RtuFault::Refusal;
        QStringList& seen = shown[row++];
        // Notes each change of the bar as it comes, so a lost or swapped event makes the two lists
        // differ.
        QObject::connect(ui.ProgressBar1, &QProgressBar::valueChanged, &rig.window,
                         [&](int value) { seen << QStringLiteral("bar %1").arg(value); });
        QSignalSpy finished(&rig.window, &MainWindow::operationFinished);
        QTest::mouseClick(ui.btn_Start, Qt::LeftButton);
        // The same pattern as above: the signal has either come during the click or is waited for.
        ASSERT_TRUE(finished.count() == 1 || finished.wait(kHangLimitMs));
        seen << ui.Status_lbl->text() << ui.Text9->text() << ui.Reason_lbl->text();
        EXPECT_EQ(rig.rtu.bytesAt(0x8000, 4), QByteArray::fromHex("DEADBEEF"));
    }
    EXPECT_EQ(shown[0], shown[1]);
    // Two empty or broken-off runs would also be equal; the full bar shows that the upgrade went
    // through.
    EXPECT_TRUE(shown[0].contains(QStringLiteral("bar 200000")));
}

TEST(MainWindowFiles, FolderAndFileListsFillTextOne) {
    WindowRig rig;
    rig.window.startUp();
    QDir(rig.folder.path()).mkdir(QStringLiteral("sub"));
    // Created out of order and with one file of another kind, so that the count of 2 checks the
    // filter and the first item checks the sorting.
    for (const char* name : {"b.h86", "a.h86", "notes.txt"}) {
        QFile f(rig.folder.filePath(QString::fromLatin1(name)));
        f.open(QIODevice::WriteOnly);
    }
    rig.window.fileBrowser().setFolder(rig.folder.path());
    auto& ui = rig.window.form();
    ASSERT_EQ(ui.File1->count(), 2);
    EXPECT_EQ(ui.File1->item(0)->text(), QStringLiteral("a.h86"));
    ui.File1->setCurrentRow(1);
    // Setting the row from code is no click, so the signal the list would give for one is sent by
    // hand.
    emit ui.File1->itemClicked(ui.File1->item(1));
    EXPECT_EQ(ui.Text1->text(), QDir::toNativeSeparators(rig.folder.filePath("b.h86")));

    // Entering the subfolder shows its (empty) file list.
    const auto found = ui.Dir1->findItems(QStringLiteral("sub"), Qt::MatchEndsWith);
    ASSERT_EQ(found.size(), 1);
    ui.Dir1->setCurrentItem(found.first());
    emit ui.Dir1->itemActivated(found.first());
    EXPECT_EQ(rig.window.fileBrowser().folder(), QDir(rig.folder.filePath("sub")).absolutePath());
    // The old file list must not stay when the folder changes, or a file could be picked that is
    // not in the folder shown.
    EXPECT_EQ(ui.File1->count(), 0);
    EXPECT_GE(ui.Drive1->count(), 1);
}

TEST(MainWindowFiles, DriveListActsOnAChangeOnly) {
    WindowRig rig;
    rig.window.startUp();
    const QString sub = rig.folder.filePath(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkpath(sub));
    rig.window.fileBrowser().setFolder(sub);
    auto& ui = rig.window.form();
    // The entry for the drive that holds the folder; after a failed change the list must return to
    // it.
    const int shown = ui.Drive1->currentIndex();
    ASSERT_GE(shown, 0);
    EXPECT_EQ(ui.Drive1->itemData(shown).toString(), QDir(sub).rootPath());

    // Picking the chosen drive again raises activated and nothing else.
    emit ui.Drive1->activated(shown);
    // Had the drive been taken again, the folder would have gone back to its root.
    EXPECT_EQ(rig.window.fileBrowser().folder(), QDir(sub).absolutePath());

    // A drive without a medium warns and shows the folder's drive again.
    ui.Drive1->addItem(QStringLiteral("Z:\\"), rig.folder.filePath(QStringLiteral("no-medium/")));
    // Changing the index gives the same signal as a choice by the operator. The folder behind this
    // entry does not exist, which plays the part of a drive without a medium.
    ui.Drive1->setCurrentIndex(ui.Drive1->count() - 1);
    EXPECT_EQ(rig.warnings().size(), 1);
    EXPECT_EQ(ui.Drive1->currentIndex(), shown);
    EXPECT_EQ(rig.window.fileBrowser().folder(), QDir(sub).absolutePath());

    // Another drive takes the folder list to its root.
    ui.Drive1->addItem(QStringLiteral("Y:\\"), rig.folder.path());
    ui.Drive1->setCurrentIndex(ui.Drive1->count() - 1);
    EXPECT_EQ(rig.window.fileBrowser().folder(), QDir(rig.folder.path()).absolutePath());
}

// A folder on a root the system lists as no drive (a network share) shows that root, never
// another drive's letter.
TEST(MainWindowFiles, AFolderOnAnUnlistedRootShowsItsOwnRoot) {
    WindowRig rig;
    rig.window.startUp();
    auto& ui = rig.window.form();
    // With the list emptied, the root of the folder is one that is not listed, as it would be for
    // a network share.
    ui.Drive1->clear();
    rig.window.fileBrowser().setFolder(rig.folder.path());
    // The root was added as an entry of its own, and it is the one selected.
    ASSERT_EQ(ui.Drive1->count(), 1);
    EXPECT_EQ(ui.Drive1->currentIndex(), 0);
    EXPECT_EQ(ui.Drive1->currentData().toString(), QDir(rig.folder.path()).rootPath());
    EXPECT_EQ(rig.window.fileBrowser().folder(), QDir(rig.folder.path()).absolutePath());
}

// Uses keys alone: arrows and Enter in the file list, typed letters and Enter in the folder list.
TEST(MainWindowFiles, KeyboardChoosesFilesAndFindsFoldersByName) {
    WindowRig rig;
    rig.window.startUp();
    for (const char* name : {"alpha", "numbers", "zeta"}) {
        ASSERT_TRUE(QDir(rig.folder.path()).mkdir(QString::fromLatin1(name)));
    }
    for (const char* name : {"a.h86", "b.h86"}) {
        QFile(rig.folder.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
    }
    rig.window.fileBrowser().setFolder(rig.folder.path());
    auto& ui = rig.window.form();

    // Every folder shows its bare name; the indentation is drawn, not typed.
    for (int row = 0; row < ui.Dir1->count(); ++row) {
        const QListWidgetItem* item = ui.Dir1->item(row);
        // A root such as / has no file name. Its row is then compared with its own trimmed text,
        // which checks just that no blanks surround it.
        const QString name = QFileInfo(item->data(Qt::UserRole).toString()).fileName();
        EXPECT_EQ(item->text(), name.isEmpty() ? item->text().trimmed() : name);
    }

    // The first Down lands on the first file and the second on the next; each move fills the path
    // box without Enter.
    QTest::keyClick(ui.File1, Qt::Key_Down);
    EXPECT_EQ(ui.Text1->text(), QDir::toNativeSeparators(rig.folder.filePath("a.h86")));
    QTest::keyClick(ui.File1, Qt::Key_Down);
    EXPECT_EQ(ui.Text1->text(), QDir::toNativeSeparators(rig.folder.filePath("b.h86")));
    // Enter on the chosen file takes it again after the box was edited.
    ui.Text1->setText(QStringLiteral("edited"));
    QTest::keyClick(ui.File1, Qt::Key_Return);
    EXPECT_EQ(ui.Text1->text(), QDir::toNativeSeparators(rig.folder.filePath("b.h86")));

    // Typed letters search for an item whose text begins with them, which is why the rows hold
    // bare names: leading blanks in the text would keep "nu" from finding "numbers".
    QTest::keyClicks(ui.Dir1, QStringLiteral("nu"));
    ASSERT_NE(ui.Dir1->currentItem(), nullptr);
    EXPECT_EQ(ui.Dir1->currentItem()->text(), QStringLiteral("numbers"));
    QTest::keyClick(ui.Dir1, Qt::Key_Return);
    EXPECT_EQ(rig.window.fileBrowser().folder(),
              QDir(rig.folder.filePath("numbers")).absolutePath());
    EXPECT_EQ(ui.File1->count(), 0);
}

// A folder that cannot be opened gives one warning, and the browser stays where it was.
TEST(MainWindowFiles, UnreadableFolderWarnsAndChangesNothing) {
    WindowRig rig;
    rig.window.startUp();
    const QString before = rig.window.fileBrowser().folder();
    rig.window.fileBrowser().setFolder(rig.folder.filePath(QStringLiteral("does-not-exist")));
    EXPECT_EQ(rig.warnings().size(), 1);
    EXPECT_EQ(rig.window.fileBrowser().folder(), before);
}

// Runs a real event loop, because leaving the program is seen in that loop's return value.
TEST(MainWindowExit, ExitClosesAnOpenDialogAndEndsTheProgram) {
    WindowRig rig;
    rig.window.startUp();
    rig.window.form().mnuSaveIP->trigger();
    ASSERT_TRUE(rig.window.dialogs().isVisible(InstructionDialogs::Dialog::SaveIP));
    // exit() from inside a running event loop ends that loop.
    QTimer::singleShot(0, &rig.window,
                       [&] { QTest::mouseClick(rig.window.form().btn_Exit, Qt::LeftButton); });
    // A way out if the button does not end the loop: after five seconds it ends with 99, which
    // fails the check below instead of hanging the test.
    QTimer::singleShot(5000, &rig.window, [] { QCoreApplication::exit(99); });
    const int code = QCoreApplication::exec();
    EXPECT_EQ(code, 0);
    // Leaving has to close the dialog and the port as well, not just end the loop.
    EXPECT_EQ(rig.window.dialogs().dialog(InstructionDialogs::Dialog::SaveIP), nullptr);
    EXPECT_FALSE(rig.port.isOpen());
}

// A warning never waits in a loop of its own: the next comes once the box before is closed, and
// the window goes on meanwhile.
TEST(MainWindowBoxes, WarningsShowOneAtATimeWithoutBlocking) {
    // With the boxes left alone, the warnings appear as real message boxes, which the test can
    // find, inspect and close.
    WindowRig rig(WindowRig::Boxes::Left);
    MainWindow& window = rig.window;
    MessageBoxes* boxes = window.findChild<MessageBoxes*>();
    ASSERT_NE(boxes, nullptr);
    // Two warnings in a row, with no events handled in between: the first is shown and the second
    // has to queue behind it.
    boxes->warn(QStringLiteral("first"));
    boxes->warn(QStringLiteral("second"));
    // Filters by visibility, because a closed box can remain a child of the window until its
    // deletion has run.
    const auto shownBoxes = [&window] {
        QStringList texts;
        for (const QMessageBox* box : window.findChildren<QMessageBox*>()) {
            if (box->isVisible()) {
                texts << box->text();
            }
        }
        return texts;
    };
    EXPECT_EQ(shownBoxes(), QStringList{"first"});
    const QMessageBox* box = window.findChild<QMessageBox*>(QStringLiteral("frmWarning"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->windowTitle(), kApplicationTitle);
    EXPECT_TRUE(box->isModal() || box->windowModality() != Qt::NonModal);
    // The window still runs an operation while the box is up.
    window.form().txtRTUaddress->setText(QStringLiteral("99"));
    // click() calls the button from code, so the modal box does not hold it back as it would the
    // operator's mouse. The address 99 is refused without using the port, which makes the result
    // visible at once.
    window.form().cmdDownloadRTUaddress->click();
    EXPECT_EQ(window.form().Status_lbl->text(), node_download::kInvalidAddress);

    // Accepting closes the box as its button would; the cast is needed because the test held the
    // box as const for reading.
    const_cast<QMessageBox*>(box)->accept();
    QCoreApplication::processEvents();
    // processEvents() alone does not carry out deletions posted with deleteLater(), so they are
    // run explicitly, and events are handled once more for whatever follows from them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownBoxes(), QStringList{"second"});
}

/*
 * Runs a firmware upgrade on one of two simulator processes and tries to switch the window to the
 * other in the middle of it. Both attempts, through the menu and by a direct call, must be
 * ignored: the upgrade completes, the port stays open on Com 1, and the second flash image is
 * unchanged. The images are read from disk after the simulators stop.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "MainWindow.h"
#include "WindowRig.h"
#include "link/PortFactory.h"
#include "operations/UpgradeFirmware.h"
#include "testsupport/H86.h"
#include "testsupport/SimProcess.h"
#include "testsupport/SlowClock.h"
#include "ui_frmUpdateTool.h"

namespace {
// A file that cannot be opened reads as empty, which is why the test insists on a non-empty image
// before it compares.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}  // namespace

// Two RTUs on Com 1 and Com 2, each a simulator program on a pseudo-terminal. Com 2 is chosen
// while an upgrade runs on Com 1; the window's clock runs slow so that its time-outs do not
// count on a quick machine.
TEST(TwoRtus, ChoosingComTwoDuringAnUpgradeOnComOneChangesNothing) {
    REQUIRE_PTY();
    QTemporaryDir folder;
    const QString firstImage = folder.filePath(QStringLiteral("first.img"));
    const QString secondImage = folder.filePath(QStringLiteral("second.img"));
    SimProcess first(
        {QStringLiteral("--image"), firstImage, QStringLiteral("--pace"), QStringLiteral("19200")});
    ASSERT_FALSE(first.devicePath().isEmpty()) << first.failure().toStdString();
    SimProcess second({QStringLiteral("--image"), secondImage});
    ASSERT_FALSE(second.devicePath().isEmpty()) << second.failure().toStdString();
    // Taken while the second simulator is untouched; two empty reads would compare equal at the
    // end and prove nothing.
    const QByteArray secondBefore = contentOf(secondImage);
    ASSERT_FALSE(secondBefore.isEmpty());

    QByteArray data;
    // 1024 bytes, sent as 64 records of 16, fill 0x8000 to 0x83FF.
    for (int i = 0; i < 64 * 16; ++i) {
        data.append(char(i * 7 + 3));
    }
    const QString upgradeFile =
        h86::write(folder.path(), QStringLiteral("fw.h86"),
                   h86::header("0150") + h86::segment(0) + h86::dataRecords(data, 0x8000, 16));

    PortMap ports;
    ports.setDevice(1, first.devicePath());
    ports.setDevice(2, second.devicePath());
    const std::unique_ptr<SerialPort> port = makeSerialPort(ports);
    SlowClock clock;
    WindowRig rig(*port, clock, ports);
    MainWindow& window = rig.window;
    QSignalSpy settled(&window, &MainWindow::settled);
    window.startUp();
    ASSERT_TRUE(settled.wait(int(SimProcess::kStartLimit.count())));
    ASSERT_TRUE(port->isOpen());
    auto& ui = window.form();

    // The bar moves only while the upgrade runs: its events come before its end.
    bool tried = false;
    bool menuDisabled = false;
    QObject::connect(ui.ProgressBar1, &QProgressBar::valueChanged, &window, [&](int value) {
        // One attempt only, and only while data is being sent; progress at other stages is passed
        // over.
        if (tried || value == 0 || ui.Status_lbl->text() != upgrade::kTransmittingFile) {
            return;
        }
        tried = true;
        menuDisabled = !ui.mnuCom2->isEnabled();
        ui.mnuCom2->trigger();
        // A disabled action ignores trigger(), so the direct call tests the window's own refusal
        // as well.
        window.selectPort(2);
    });
    QSignalSpy finished(&window, &MainWindow::operationFinished);
    ui.Text1->setText(upgradeFile);
    ui.btn_Start->click();
    ASSERT_TRUE(finished.wait(int(SimProcess::kStartLimit.count())));

    EXPECT_TRUE(tried);
    EXPECT_TRUE(menuDisabled);
    EXPECT_EQ(ui.Status_lbl->text(), upgrade::kComplete);
    EXPECT_TRUE(rig.warnings().isEmpty()) << rig.warnings().join('\n').toStdString();
    EXPECT_TRUE(ui.mnuCom2->isEnabled());
    EXPECT_EQ(port->portNumber(), 1);
    EXPECT_TRUE(port->isOpen());

    // Each simulator saves its flash when it ends.
    ASSERT_EQ(first.stop(), 0);
    ASSERT_EQ(second.stop(), 0);
    const QByteArray firstFlash = contentOf(firstImage);
    EXPECT_EQ(firstFlash.mid(0x8000, data.size()), data);
    // The header's version 0150 is stored as the bytes 01 50.
    EXPECT_EQ(firstFlash.mid(0x3FFFC, 2), QByteArray::fromHex("0150"));
    EXPECT_EQ(contentOf(secondImage), secondBefore);
}

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "MainWindow.h"
#include "WindowRig.h"
#include "link/PortFactory.h"
#include "testsupport/SimProcess.h"
#include "testsupport/SlowClock.h"
#include "ui_frmUpdateTool.h"

// A USB adapter pulled mid-operation, then plugged back: the window's Com 1 goes through a
// stable name (as /dev/serial/by-id gives one) that the test points at the new device. The
// simulator loses its device when the fourth request comes, whatever the timing; the window's
// clock runs slow so that its one-second time-outs do not count on a quick machine. The port
// lives on the window's worker thread, as in the program.
TEST(PortLoss, OperationFailsWithThePortsTextAndThePortMenuRecovers) {
    REQUIRE_PTY();
    SimProcess sim({"--close-after", "3", "--reappear-after", "300", "--node", "210"});
    ASSERT_FALSE(sim.devicePath().isEmpty()) << sim.failure().toStdString();
    QTemporaryDir folder;
    const QString stableName = folder.filePath(QStringLiteral("rtu"));
    ASSERT_TRUE(QFile::link(sim.devicePath(), stableName));

    PortMap ports;
    ports.setDevice(1, stableName);
    const std::unique_ptr<SerialPort> port = makeSerialPort(ports);
    SlowClock clock;
    WindowRig rig(*port, clock, ports);
    MainWindow& window = rig.window;
    constexpr int kHangLimitMs = int(SimProcess::kStartLimit.count());
    QSignalSpy settled(&window, &MainWindow::settled);
    QSignalSpy finished(&window, &MainWindow::operationFinished);
    window.startUp();
    ASSERT_TRUE(settled.wait(kHangLimitMs));
    ASSERT_TRUE(port->isOpen());
    auto& ui = window.form();

    QTest::mouseClick(ui.ReadVersion, Qt::LeftButton);
    ASSERT_TRUE(finished.wait(kHangLimitMs));
    EXPECT_EQ(ui.Status_lbl->text(), QStringLiteral("Read Failed"));
    ASSERT_FALSE(rig.warnings().isEmpty());
    EXPECT_NE(rig.warnings().first(), SerialPortBase::portNotOpenText());
    EXPECT_FALSE(port->isOpen());
    EXPECT_TRUE(ui.ReadVersion->isEnabled());
    EXPECT_TRUE(ui.btn_Exit->isEnabled());

    const QString line = sim.nextLine(SimProcess::kStartLimit);
    ASSERT_TRUE(line.startsWith(QStringLiteral("reappeared "))) << line.toStdString();
    QFile::remove(stableName);
    ASSERT_TRUE(QFile::link(line.mid(11).trimmed(), stableName));

    rig.warnings().clear();
    ui.mnuCom1->trigger();
    ASSERT_TRUE(settled.wait(kHangLimitMs));
    EXPECT_TRUE(rig.warnings().isEmpty()) << rig.warnings().join('\n').toStdString();
    ASSERT_TRUE(port->isOpen());
    QTest::mouseClick(ui.ReadVersion, Qt::LeftButton);
    ASSERT_TRUE(finished.wait(kHangLimitMs));
    EXPECT_EQ(ui.Status_lbl->text(), QStringLiteral("Complete"));
    EXPECT_EQ(ui.txtDownloadedNodeAddress->text(), QStringLiteral("210"));
}

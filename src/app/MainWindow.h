#pragma once

#include <QMainWindow>
#include <QTime>
#include <functional>
#include <memory>

#include "LinkWorker.h"
#include "Version.h"
#include "link/Clock.h"
#include "link/PortMap.h"
#include "link/SerialPort.h"
#include "link/Session.h"
#include "operations/DeviceSession.h"

namespace Ui {
class frmUpdateTool;
}
class ApprovalView;
class InstructionDialogs;
class MessageBoxes;
class OperationPanel;
class OperationRunner;
class ToolsMenu;
class UpgradeFileBrowser;
class QLabel;

inline const QString kApplicationTitle = QString::fromLatin1(kApplicationName);

// The main window frmUpdateTool: the form, its buttons and menus. Each operation is started by
// one button or menu item and runs through the runner; the panel shows its events in the
// form's controls as they arrive, and the buttons, the Port menu and the Tools menu's port
// items stay disabled until it has ended.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    // `session`: the device Com 1 leads to, the diagnostic log and the service history.
    MainWindow(SerialPort& port, const Clock& clock, const Session& session,
               LinkWorker::Runs runs = LinkWorker::Runs::OnOwnThread, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Start-up: new log, folder list on the current folder, title, stored settings, Com 1.
    void startUp();

    Ui::frmUpdateTool& form() const { return *m_ui; }
    InstructionDialogs& dialogs() const { return *m_dialogs; }
    UpgradeFileBrowser& fileBrowser() const;
    bool isBusy() const;
    // Every port job asked for so far (start-up, port selection, operation) has ended.
    bool isSettled() const;
    QString recoveryPath() const;

    // "Select Com n", as the Port menu does; refused while an operation runs.
    void selectPort(int number);
    // Where Com 1 to 4 lead, for the Port menu's tips; without it, stored settings or defaults.
    void setPortMap(PortMap map);
    // The wall clock of the outcome line; the system's unless a test hands in its own.
    void setWallClock(std::function<QTime()> now) { m_now = std::move(now); }
    // The device the chosen Com port opens, beside the menus.
    QLabel* portLabel() const { return m_portLabel; }

    // Said when the close box is pressed while an operation runs.
    static inline const QString kCloseWaits = QStringLiteral(
        "An operation is running: the window stays open until it has ended, because an RTU left "
        "in the middle of a change may be erased. Close the window once it has ended.");

signals:
    // An operation has ended and the window is idle again.
    void operationFinished();
    // See isSettled.
    void settled();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void connectControls();
    void addHelpMenu();
    void showAbout();
    void applyLook();
    void exitProgram();
    void describePorts();
    // The five buttons btn_Start, cmdDownloadRTUaddress, ReadVersion, SaveIPAddress and
    // btn_Exit, in this order, the Port menu and the Tools menu's port items.
    void setBusy(bool busy);
    void showOutcome(history::Operation operation, const DeviceSession::Outcome& outcome);
    void showPort();

    std::unique_ptr<Ui::frmUpdateTool> m_ui;
    MessageBoxes* m_boxes;
    // Before the runner, which draws in it until the runner is gone.
    std::unique_ptr<OperationPanel> m_panel;
    std::unique_ptr<OperationRunner> m_runner;
    InstructionDialogs* m_dialogs;
    ToolsMenu* m_tools;
    ApprovalView* m_approval;
    PortMap m_ports;
    QLabel* m_portLabel;
    std::function<QTime()> m_now = [] { return QTime::currentTime(); };
};

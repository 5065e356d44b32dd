#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

#include "LinkWorker.h"
#include "QueuedEvents.h"
#include "ToolsMenu.h"
#include "Version.h"
#include "link/Clock.h"
#include "link/PortMap.h"
#include "link/SerialPort.h"
#include "link/Session.h"
#include "operations/OperationContext.h"
#include "operations/OperationEvents.h"

namespace Ui {
class frmUpdateTool;
}
class ApprovalView;
class InstructionDialogs;
class MessageBoxes;
class QLineEdit;
class QMenu;
class UpgradeFileBrowser;

inline const QString kApplicationTitle = QString::fromLatin1(kApplicationName);

// The main window frmUpdateTool: the form, its buttons and menus, and the sink of every
// operation's events. Each operation is started by one button or menu item and runs on the link
// worker; the window shows the operation's events in its controls as they arrive, and keeps the
// buttons, the Port menu and the Tools menu disabled until the operation has ended.
class MainWindow final : public QMainWindow, public ToolsMenu::Window {
    Q_OBJECT

public:
    using ShowText = std::function<void(QWidget* parent, const QString& text)>;

    // `session`: the device Com 1 leads to and the diagnostic log.
    MainWindow(SerialPort& port, const Clock& clock, const Session& session,
               LinkWorker::Runs runs = LinkWorker::Runs::OnOwnThread, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Start-up: new log, folder list on the current folder, title, stored settings, Com 1.
    void startUp();
    // Warning and information boxes go here; tests record them instead.
    void setShowWarning(ShowText show) { m_showWarning = std::move(show); }
    void setShowInformation(ShowText show) { m_showInformation = std::move(show); }

    Ui::frmUpdateTool& form() const { return *m_ui; }
    InstructionDialogs& dialogs() const { return *m_dialogs; }
    ToolsMenu& tools() const { return *m_tools; }

    // Every port job asked for so far (start-up, port selection, operation) has ended.
    bool isSettled() const { return m_pendingJobs == 0; }
    // "Select Com n", as the Port menu does; refused while an operation runs.
    void selectPort(int number);
    // Where Com 1 to 4 lead, for the Port menu's tips; without it, stored settings or defaults.
    void setPortMap(PortMap map);

    // ToolsMenu::Window; the buttons run their operations through runOperation too.
    QWidget* widget() override { return this; }
    UpgradeFileBrowser& fileBrowser() const override;
    QString readoutMac() const override;
    bool isBusy() const override { return m_busy; }
    const QString& device() const override { return m_device; }
    QString recoveryPath() const override;
    void runOperation(Job job, std::function<void()> after = {}) override;
    void runJob(std::function<void(DeviceSession&, OperationEvents&)> job,
                std::function<void()> after = {}) override;
    void runOffline(const std::function<void()>& work) override;
    void setShowTransfer(bool show) override { m_showTransfer = show; }
    void showInformation(const QString& text) override { m_showInformation(this, text); }
    QString historyPath() const override { return m_historyPath; }
    ChangeReference& changeReference() override { return *m_change; }

    // OperationEvents
    void stage(const QString& text, Colour colour) override;
    void failure(const QString& reason) override;
    void attempt(const QString& text) override;
    void progress(double fraction) override;
    void value(Field field, const QString& text) override;
    void mark(Field field, Colour colour) override;
    void warn(const QString& text) override;
    void lineTrouble(const QString& reason) override;
    void transferred(std::int64_t sent, std::int64_t total) override;

    static QColor colourOf(Colour colour);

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
    void postJob(std::function<void(DeviceSession&)> job, std::function<void()> done = {});
    QLineEdit* box(Field field) const;
    void exitProgram();
    void describePorts();
    // The five buttons btn_Start, cmdDownloadRTUaddress, ReadVersion, SaveIPAddress and
    // btn_Exit, in this order, the Port menu and the Tools menu.
    void setBusy(bool busy);
    void endBusy();
    void showReason(const QString& reason);

    std::unique_ptr<Ui::frmUpdateTool> m_ui;
    const Clock& m_clock;
    const Session m_session;
    const QString m_historyPath;
    QString m_device;
    MessageBoxes* m_boxes;
    ShowText m_showWarning;
    ShowText m_showInformation;
    // The operations' events on their way to this window; before the worker, which reports to
    // it until its last job has ended.
    QueuedEvents m_events;
    std::unique_ptr<LinkWorker> m_worker;
    InstructionDialogs* m_dialogs;
    ToolsMenu* m_tools = nullptr;
    ChangeReference* m_change;
    ApprovalView* m_approval;
    bool m_showTransfer = false;
    std::chrono::milliseconds m_transferStart{};
    PortMap m_ports;
    bool m_busy = false;
    int m_pendingJobs = 0;
    // The window's height without a reason line.
    int m_plainHeight = 0;
};

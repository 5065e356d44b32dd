#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

#include "LinkWorker.h"
#include "QueuedEvents.h"
#include "Version.h"
#include "link/Clock.h"
#include "link/DiagnosticLog.h"
#include "link/Link.h"
#include "link/PortMap.h"
#include "link/SerialPort.h"
#include "link/Session.h"
#include "operations/OperationEvents.h"

namespace Ui {
class frmUpdateTool;
}
class InstructionDialogs;
class QLineEdit;
class QListWidgetItem;

inline const QString kApplicationTitle = QString::fromLatin1(kApplicationName);

// The main window frmUpdateTool: owns the log and every box. Each operation is started by one
// button and runs on the link worker; the window shows the operation's events in its controls as
// they arrive, and keeps the buttons and the Port menu disabled until the operation has ended.
class MainWindow final : public QMainWindow, public OperationEvents {
    Q_OBJECT

public:
    using ShowWarning = std::function<void(QWidget* parent, const QString& text)>;

    MainWindow(SerialPort& port, const Clock& clock, DiagnosticLog& log,
               LinkWorker::Runs runs = LinkWorker::Runs::OnOwnThread, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Start-up: new log, folder list on the current folder, title, stored settings, Com 1.
    void startUp();
    // Message boxes go here; tests record them instead of blocking on a modal box.
    void setShowWarning(ShowWarning show) { m_showWarning = std::move(show); }

    Ui::frmUpdateTool& form() const { return *m_ui; }
    InstructionDialogs& dialogs() const { return *m_dialogs; }
    bool isBusy() const { return m_busy; }
    // Every port job asked for so far (start-up, port selection, operation) has ended.
    bool isSettled() const { return m_pendingJobs == 0; }
    // "Select Com n", as the Port menu does; refused while an operation runs.
    void selectPort(int number);
    // Where Com 1 to 4 lead, for the Port menu's tips; without it, stored settings or defaults.
    void setPortMap(PortMap map);
    // The front end's files: the recovery file the downloads append to, shown in About.
    void setSession(const Session& session);

    // The folder lists: what Drive1, Dir1 and File1 show.
    void setFolder(const QString& path);
    QString folder() const { return m_folder; }

    // OperationEvents
    void stage(const QString& text, Colour colour) override;
    void failure(const QString& reason) override;
    void attempt(const QString& text) override;
    void progress(double fraction) override;
    void value(Field field, const QString& text) override;
    void mark(Field field, Colour colour) override;
    void warn(const QString& text) override;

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
    void postJob(std::function<void(Link&)> job, std::function<void()> done = {});
    QLineEdit* box(Field field) const;
    void exitProgram();
    void describePorts();
    void driveChosen(int index);
    void showDriveOf(const QString& folder);
    void folderActivated();
    void fileChosen(const QListWidgetItem* item);
    void fillFileList();
    // The five buttons btn_Start, cmdDownloadRTUaddress, ReadVersion, SaveIPAddress and
    // btn_Exit, in this order.
    void setBusy(bool busy);
    void runOperation(std::function<bool(Link&, OperationEvents&)> operation);
    void showReason(const QString& reason);

    std::unique_ptr<Ui::frmUpdateTool> m_ui;
    DiagnosticLog& m_log;
    Session m_session;
    // The operations' events on their way to this window; before the worker, which reports to
    // it until its last job has ended.
    QueuedEvents m_events;
    std::unique_ptr<LinkWorker> m_worker;
    InstructionDialogs* m_dialogs;
    ShowWarning m_showWarning;
    PortMap m_ports;
    QString m_folder;
    bool m_busy = false;
    int m_pendingJobs = 0;
    // The window's height without a reason line.
    int m_plainHeight = 0;
};

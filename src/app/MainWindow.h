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
#include "link/PortDiagnosis.h"
#include "link/PortMap.h"
#include "link/SerialPort.h"
#include "link/Session.h"
#include "operations/BackupFirmware.h"
#include "operations/OperationEvents.h"
#include "operations/RecoveryFile.h"

namespace Ui {
class frmUpdateTool;
}
class InstructionDialogs;
class QLineEdit;
class QListWidgetItem;
class QMenu;

inline const QString kApplicationTitle = QString::fromLatin1(kApplicationName);

// The main window frmUpdateTool: owns the log and every box. Each operation is started by one
// button and runs on the link worker; the window shows the operation's events in its controls as
// they arrive, and keeps the buttons and the Port menu disabled until the operation has ended.
class MainWindow final : public QMainWindow, public OperationEvents {
    Q_OBJECT

public:
    using ShowWarning = std::function<void(QWidget* parent, const QString& text)>;
    using ShowInformation = std::function<void(QWidget* parent, const QString& text)>;
    // The path to save to, empty when the technician cancels.
    using ChooseSavePath = std::function<QString(QWidget* parent, const QString& suggested)>;
    // The index of the chosen entry, or -1.
    using ChooseRecoveryEntry =
        std::function<int(QWidget* parent, const std::vector<recovery::Entry>& entries)>;
    using Confirm = std::function<bool(QWidget* parent, const QString& question)>;
    using ProbeDevice = std::function<port_diagnosis::DeviceState(const QString& device)>;

    MainWindow(SerialPort& port, const Clock& clock, DiagnosticLog& log,
               LinkWorker::Runs runs = LinkWorker::Runs::OnOwnThread, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Start-up: new log, folder list on the current folder, title, stored settings, Com 1.
    void startUp();
    // Message boxes go here; tests record them instead of blocking on a modal box.
    void setShowWarning(ShowWarning show) { m_showWarning = std::move(show); }
    void setShowInformation(ShowInformation show) { m_showInformation = std::move(show); }
    // The Tools menu's questions; tests answer them instead of a modal dialog.
    void setChooseSavePath(ChooseSavePath choose) { m_chooseSavePath = std::move(choose); }
    void setChooseRecoveryEntry(ChooseRecoveryEntry choose) {
        m_chooseRecoveryEntry = std::move(choose);
    }
    void setConfirm(Confirm confirm) { m_confirm = std::move(confirm); }
    // How "Diagnose Connection" looks at the device before it opens it.
    void setProbeDevice(ProbeDevice probe) { m_probeDevice = std::move(probe); }
    // What "Back Up Firmware" reads; the whole upgrade region unless set.
    void setBackupRange(backing_up::Range range) { m_backupRange = range; }
    // The name "Back Up Firmware" offers: the MAC of the last readout, if any, and the date.
    QString suggestedBackupName() const;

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
    void addToolsMenu();
    void addHelpMenu();
    void checkUpgradeFile();
    void verifyAgainstFile();
    void backUpFirmware();
    void restoreConfiguration();
    void restoreEntry(const recovery::Entry& entry, bool force);
    void diagnoseConnection();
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
    // `after` runs on the window's thread once the operation has ended, before the window is
    // idle again.
    void runOperation(std::function<bool(Link&, OperationEvents&)> operation,
                      std::function<void()> after = {});
    void showReason(const QString& reason);

    std::unique_ptr<Ui::frmUpdateTool> m_ui;
    DiagnosticLog& m_log;
    const Clock& m_clock;
    Session m_session;
    // The operations' events on their way to this window; before the worker, which reports to
    // it until its last job has ended.
    QueuedEvents m_events;
    std::unique_ptr<LinkWorker> m_worker;
    InstructionDialogs* m_dialogs;
    ShowWarning m_showWarning;
    ShowInformation m_showInformation;
    ChooseSavePath m_chooseSavePath;
    ChooseRecoveryEntry m_chooseRecoveryEntry;
    Confirm m_confirm;
    ProbeDevice m_probeDevice;
    backing_up::Range m_backupRange;
    QMenu* m_tools = nullptr;
    // Only the backup shows its bytes and the time left, in Text9.
    bool m_showTransfer = false;
    std::chrono::milliseconds m_transferStart{};
    PortMap m_ports;
    QString m_folder;
    bool m_busy = false;
    int m_pendingJobs = 0;
    // The window's height without a reason line.
    int m_plainHeight = 0;
};

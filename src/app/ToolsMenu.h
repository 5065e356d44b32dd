#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "ChangeReference.h"
#include "HistoryDialogs.h"
#include "link/PortDiagnosis.h"
#include "operations/BackupFirmware.h"
#include "operations/Diagnose.h"
#include "operations/Job.h"
#include "operations/OperationContext.h"
#include "operations/OperationEvents.h"
#include "operations/RecoveryFile.h"

class DeviceSession;
class QAction;
class QMenu;
class QWidget;
class UpgradeFileBrowser;

// The Tools menu and what each of its items asks and shows: check the upgrade file, verify the
// RTU against it, back up the firmware, restore a saved configuration, diagnose the connection.
// The window runs the port's part as it runs every operation.
class ToolsMenu final : public QObject {
    Q_OBJECT

public:
    // What the menu needs of the window it sits in. The window shows the events of what the menu
    // runs, as it shows every operation's.
    class Window : public OperationEvents {
    public:
        // The parent of the menu's dialogs.
        virtual QWidget* widget() = 0;
        virtual UpgradeFileBrowser& fileBrowser() const = 0;
        // The MAC address the last readout showed, as the form shows it.
        virtual QString readoutMac() const = 0;
        virtual bool isBusy() const = 0;
        // The device the port led to when the last port job ended, and its recovery file.
        virtual const QString& device() const = 0;
        virtual QString recoveryPath() const = 0;
        // A job on the port as the Port menu left it, its work order asked for where a change
        // needs one. `after` runs on the window's thread once it has ended, before the window is
        // idle again.
        virtual void runOperation(Job job, std::function<void()> after = {}) = 0;
        // The same for a job that runs its operation itself.
        virtual void runJob(std::function<void(DeviceSession&, OperationEvents&)> job,
                            std::function<void()> after = {}) = 0;
        // The same for work that needs no port, done at once.
        virtual void runOffline(const std::function<void()>& work) = 0;
        // Whether Text9 shows the bytes transferred and the time left (the backup's).
        virtual void setShowTransfer(bool show) = 0;
        virtual void showInformation(const QString& text) = 0;
        // The service history the window records to.
        virtual QString historyPath() const = 0;
        virtual ChangeReference& changeReference() = 0;

    protected:
        ~Window() = default;
    };

    // The path to save to, empty when the technician cancels.
    using ChooseSavePath = std::function<QString(QWidget* parent, const QString& suggested)>;
    // The index of the chosen entry, or -1.
    using ChooseRecoveryEntry =
        std::function<int(QWidget* parent, const std::vector<recovery::Entry>& entries)>;
    // Asks without waiting for the answer; `yes` runs once the technician has said yes.
    using Confirm =
        std::function<void(QWidget* parent, const QString& question, std::function<void()> yes)>;
    using ProbeDevice = std::function<port_diagnosis::DeviceState(const QString& device)>;
    using ShowDiagnosis = std::function<void(QWidget* parent, const diagnose::Diagnosis&)>;

    ToolsMenu(Window& window, QMenu* menu);

    // The items whose work reaches the port, which wait while an operation runs.
    QList<QAction*> portItems() const;

    // The questions and the diagnosis; tests answer and record them instead of a dialog.
    void setChooseSavePath(ChooseSavePath choose) { m_chooseSavePath = std::move(choose); }
    void setChooseRecoveryEntry(ChooseRecoveryEntry choose) {
        m_chooseRecoveryEntry = std::move(choose);
    }
    void setConfirm(Confirm confirm) { m_confirm = std::move(confirm); }
    void setShowDiagnosis(ShowDiagnosis show) { m_showDiagnosis = std::move(show); }
    // Where Export CSV… of the service history's dialogs saves.
    void setChooseCsvPath(ChooseCsvPath choose) { m_chooseCsvPath = std::move(choose); }
    // How "Diagnose Connection" looks at the device before it opens it.
    void setProbeDevice(ProbeDevice probe) { m_probeDevice = std::move(probe); }
    // What "Back Up Firmware" reads; the whole upgrade region unless set.
    void setBackupRange(backup::Range range) { m_backupRange = range; }
    // The name "Back Up Firmware" offers: the MAC of the last readout, if any, and the date.
    QString suggestedBackupName() const;

private:
    void checkUpgradeFile();
    void verifyAgainstFile();
    void backUpFirmware();
    void restoreConfiguration();
    void restoreEntry(const recovery::Entry& entry, bool force);
    void diagnoseConnection();
    void showServiceHistory();
    void showBaselines();
    void setChangeReference();

    Window& m_window;
    QMenu* m_menu;
    ChooseSavePath m_chooseSavePath;
    ChooseRecoveryEntry m_chooseRecoveryEntry;
    Confirm m_confirm;
    ShowDiagnosis m_showDiagnosis;
    ChooseCsvPath m_chooseCsvPath;
    QList<QAction*> m_portItems;
    QAction* m_changeItem = nullptr;
    ProbeDevice m_probeDevice;
    backup::Range m_backupRange;
};

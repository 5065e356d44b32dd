#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "link/PortDiagnosis.h"
#include "operations/BackupFirmware.h"
#include "operations/Diagnose.h"
#include "operations/RecoveryFile.h"

class MainWindow;
class QAction;
class QMenu;
class QWidget;

// The Tools menu and what each of its items asks and shows: check the upgrade file, verify the
// RTU against it, back up the firmware, restore a saved configuration, diagnose the connection.
// The window runs the port's part as it runs every operation.
class ToolsMenu final : public QObject {
    Q_OBJECT

public:
    // The path to save to, empty when the technician cancels.
    using ChooseSavePath = std::function<QString(QWidget* parent, const QString& suggested)>;
    // The index of the chosen entry, or -1.
    using ChooseRecoveryEntry =
        std::function<int(QWidget* parent, const std::vector<recovery::Entry>& entries)>;
    using Confirm = std::function<bool(QWidget* parent, const QString& question)>;
    using ProbeDevice = std::function<port_diagnosis::DeviceState(const QString& device)>;
    using ShowDiagnosis = std::function<void(QWidget* parent, const diagnose::Diagnosis&)>;

    ToolsMenu(MainWindow& window, QMenu* menu);

    QList<QAction*> items() const;

    // The questions and the diagnosis; tests answer and record them instead of a dialog.
    void setChooseSavePath(ChooseSavePath choose) { m_chooseSavePath = std::move(choose); }
    void setChooseRecoveryEntry(ChooseRecoveryEntry choose) {
        m_chooseRecoveryEntry = std::move(choose);
    }
    void setConfirm(Confirm confirm) { m_confirm = std::move(confirm); }
    void setShowDiagnosis(ShowDiagnosis show) { m_showDiagnosis = std::move(show); }
    // How "Diagnose Connection" looks at the device before it opens it.
    void setProbeDevice(ProbeDevice probe) { m_probeDevice = std::move(probe); }
    // What "Back Up Firmware" reads; the whole upgrade region unless set.
    void setBackupRange(backing_up::Range range) { m_backupRange = range; }
    // The name "Back Up Firmware" offers: the MAC of the last readout, if any, and the date.
    QString suggestedBackupName() const;

private:
    void checkUpgradeFile();
    void verifyAgainstFile();
    void backUpFirmware();
    void restoreConfiguration();
    void restoreEntry(const recovery::Entry& entry, bool force);
    void diagnoseConnection();

    MainWindow& m_window;
    QMenu* m_menu;
    ChooseSavePath m_chooseSavePath;
    ChooseRecoveryEntry m_chooseRecoveryEntry;
    Confirm m_confirm;
    ShowDiagnosis m_showDiagnosis;
    ProbeDevice m_probeDevice;
    backing_up::Range m_backupRange;
};

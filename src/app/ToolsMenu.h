#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "operations/RecoveryFile.h"

class OperationPanel;
class OperationRunner;
class QAction;
class QLineEdit;
class QMenu;
class UpgradeFileBrowser;

// The Tools menu and what each of its items asks and shows: check the upgrade file, verify the
// RTU against it, back up the firmware, restore a saved configuration, diagnose the connection;
// the service history, the baselines and the work order. What reaches the port runs through the
// runner as every operation does, and shows in the window's panel.
class ToolsMenu final : public QObject {
    Q_OBJECT

public:
    // `files` is where the upgrade file is chosen, `readoutMac` the box the last readout's MAC
    // address shows in.
    ToolsMenu(OperationRunner& runner, OperationPanel& panel, UpgradeFileBrowser& files,
              const QLineEdit& readoutMac, QMenu* menu);

    // The items whose work reaches the port, which wait while an operation runs.
    QList<QAction*> portItems() const { return m_portItems; }

private:
    void checkUpgradeFile();
    void verifyAgainstFile();
    void backUpFirmware();
    void restoreConfiguration();
    void restoreEntry(const recovery::Entry& entry, bool force);
    void diagnoseConnection();
    void showServiceHistory();
    void showBaselines();
    // The name "Back Up Firmware" offers: the MAC of the last readout, if any, and the date.
    QString suggestedBackupName() const;

    OperationRunner& m_runner;
    OperationPanel& m_panel;
    UpgradeFileBrowser& m_files;
    const QLineEdit& m_readoutMac;
    QList<QAction*> m_portItems;
    QAction* m_changeItem = nullptr;
};

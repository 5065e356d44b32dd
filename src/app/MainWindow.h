#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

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

// The main window frmUpdateTool: owns the port, the log and every box; each operation is one
// button's handler and shows itself through the OperationEvents this window implements.
class MainWindow final : public QMainWindow, public OperationEvents {
    Q_OBJECT

public:
    using ShowWarning = std::function<void(QWidget* parent, const QString& text)>;

    MainWindow(SerialPort& port, const Clock& clock, DiagnosticLog& log, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Start-up: new log, folder list on the current folder, title, stored settings, Com 1.
    void startUp();
    // Message boxes go here; tests record them instead of blocking on a modal box.
    void setShowWarning(ShowWarning show) { m_showWarning = std::move(show); }

    Ui::frmUpdateTool& form() const { return *m_ui; }
    InstructionDialogs& dialogs() const { return *m_dialogs; }
    bool isBusy() const { return m_busy; }
    void selectPort(int number);
    // Where Com 1 to 4 lead, for the Port menu's tips; without it, stored settings or defaults.
    void setPortMap(PortMap map);
    // The front end's files: the recovery file the downloads append to, shown in About.
    void setSession(const Session& session);

    // The folder lists: what Drive1, Dir1 and File1 show.
    void setFolder(const QString& path);
    QString folder() const { return m_folder; }

    // OperationEvents
    void setStatus(const QString& text, Colour colour) override;
    void setFailureReason(const QString& text) override;
    void setAttempt(const QString& text) override;
    void setProgressMaximum(float maximum) override;
    void setProgressValue(float value) override;
    void setText(Field field, const QString& text) override;
    void setColour(Field field, Colour colour) override;
    void warn(const QString& text) override;
    void setButtonsEnabled(bool enabled) override;

    static QColor colourOf(Colour colour);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void connectControls();
    void addHelpMenu();
    void showAbout();
    void applyLook();
    void readStoredSettings(bool* endStartUp);
    QLineEdit* box(Field field) const;
    void exitProgram();
    void describePorts();
    void driveChosen(int index);
    void showDriveOf(const QString& folder);
    void folderActivated();
    void fileChosen(const QListWidgetItem* item);
    void fillFileList();

    std::unique_ptr<Ui::frmUpdateTool> m_ui;
    SerialPort& m_MSComm1;
    DiagnosticLog& m_log;
    Session m_session;
    Link m_link;
    InstructionDialogs* m_dialogs;
    ShowWarning m_showWarning;
    PortMap m_ports;
    QString m_folder;
    bool m_busy = false;
};

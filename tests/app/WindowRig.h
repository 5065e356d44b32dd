#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <vector>

#include "MainWindow.h"
#include "ToolsMenu.h"
#include "link/PortMap.h"
#include "operations/RecoveryFile.h"
#include "testsupport/SimPort.h"
#include "ui_frmUpdateTool.h"

// The window as a technician drives it, with every box recorded and every question answered
// here: against the simulated RTU on virtual time, the port's jobs at once on the test's thread
// unless a test asks for the worker's; or against a real port, on the worker's thread as in the
// program. The stored settings are the rig's own and gone after it.
class WindowRig {
public:
    // Whether warnings and information are recorded in `warnings` and `shown` and questions
    // answered from `answers`, or all of them shown in the window's own boxes.
    enum class Boxes { Recorded, Shown };

    explicit WindowRig(const QMap<QString, QString>& stored = {},
                       LinkWorker::Runs runs = LinkWorker::Runs::OnCallersThread)
        : WindowRig(stored, runs, nullptr, nullptr, Boxes::Recorded) {}
    explicit WindowRig(Boxes boxes)
        : WindowRig({}, LinkWorker::Runs::OnCallersThread, nullptr, nullptr, boxes) {}
    // A real port; Com 1 to 4 lead where `ports` says.
    WindowRig(SerialPort& realPort, const Clock& realClock, const PortMap& ports)
        : WindowRig({}, LinkWorker::Runs::OnOwnThread, &realPort, &realClock, Boxes::Recorded) {
        window.setPortMap(ports);
    }
    ~WindowRig() { QSettings().clear(); }
    WindowRig(const WindowRig&) = delete;
    WindowRig& operator=(const WindowRig&) = delete;

    static constexpr int kHangLimitMs = 60'000;

    QString logPath() const { return folder.filePath(QStringLiteral("LogFile.txt")); }
    QString historyPath() const { return folder.filePath(QStringLiteral("ServiceHistory.sqlite")); }
    QByteArray logBytes() const {
        QFile file(logPath());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
    QString recoveryPath() const { return window.recoveryPath(); }

    // Start-up as the program runs it, waited out on the worker's thread.
    void startUp() {
        QSignalSpy settled(&window, &MainWindow::settled);
        window.startUp();
        if (!window.isSettled()) {
            settled.wait(kHangLimitMs);
        }
    }
    // Until every job asked for has ended, and what those queued after them too.
    void settle() {
        for (QDeadlineTimer most(kHangLimitMs); !window.isSettled() && !most.hasExpired();) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        QCoreApplication::processEvents();
    }

    std::vector<QPushButton*> buttons() const {
        auto& ui = window.form();
        return {ui.btn_Start, ui.cmdDownloadRTUaddress, ui.ReadVersion, ui.SaveIPAddress,
                ui.btn_Exit};
    }
    bool allEnabled(bool enabled) const {
        for (QPushButton* b : buttons()) {
            if (b->isEnabled() != enabled) {
                return false;
            }
        }
        return true;
    }
    bool portItemsEnabled(bool enabled) const {
        auto& ui = window.form();
        for (QAction* item : {ui.mnuCom1, ui.mnuCom2, ui.mnuCom3, ui.mnuCom4}) {
            if (item->isEnabled() != enabled) {
                return false;
            }
        }
        return true;
    }
    QString writeFile(const char* name, const QByteArray& content) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return file.fileName();
    }
    // An upgrade file in the rig's folder, its path in Text1.
    void chooseUpgradeFile(const QByteArray& content) {
        window.form().Text1->setText(writeFile("fw.h86", content));
    }
    QAction* item(const char* name) const {
        return window.findChild<QAction*>(QString::fromLatin1(name));
    }
    QString status() const { return window.form().Status_lbl->text(); }
    QColor statusColour() const {
        return window.form().Status_lbl->palette().color(QPalette::Window);
    }
    QString reason() const { return window.form().Reason_lbl->text(); }

    QTemporaryDir folder;
    RtuModel rtu;
    VirtualClock clock;
    SimPort port{rtu, clock};
    MainWindow window;

    QStringList warnings;
    QStringList shown;
    std::vector<diagnose::Diagnosis> diagnoses;
    QStringList suggestions;
    QString savePath;
    QString csvPath;  // where Export CSV… saves; empty: cancelled
    std::vector<recovery::Entry> offered;
    int chosen = 0;
    QStringList questions;
    QList<bool> answers;

private:
    WindowRig(const QMap<QString, QString>& stored, LinkWorker::Runs runs, SerialPort* realPort,
              const Clock* realClock, Boxes boxes)
        : window(realPort ? *realPort : static_cast<SerialPort&>(port),
                 realClock ? *realClock : static_cast<const Clock&>(clock),
                 Session{realPort ? realPort->deviceName() : port.deviceName(), logPath(),
                         historyPath()},
                 runs) {
        QSettings store;
        store.clear();
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            store.setValue(QStringLiteral("Properties/") + it.key(), it.value());
        }
        store.sync();
        if (boxes == Boxes::Recorded) {
            window.setShowWarning([this](QWidget*, const QString& text) { warnings << text; });
            window.setShowInformation([this](QWidget*, const QString& text) { shown << text; });
        }
        ToolsMenu& tools = window.tools();
        tools.setChooseSavePath([this](QWidget*, const QString& suggested) {
            suggestions << suggested;
            return savePath;
        });
        tools.setChooseRecoveryEntry([this](QWidget*, const std::vector<recovery::Entry>& entries) {
            offered = entries;
            return chosen;
        });
        if (boxes == Boxes::Recorded) {
            tools.setConfirm(
                [this](QWidget*, const QString& question, const std::function<void()>& yes) {
                    questions << question;
                    if (!answers.isEmpty() && answers.takeFirst()) {
                        yes();
                    }
                });
        }
        tools.setChooseCsvPath([this](QWidget*, const QString& suggested) {
            suggestions << suggested;
            return csvPath;
        });
        tools.setShowDiagnosis([this](QWidget*, const diagnose::Diagnosis& diagnosis) {
            diagnoses.push_back(diagnosis);
        });
        tools.setProbeDevice([](const QString&) {
            port_diagnosis::DeviceState state;
            state.exists = true;
            state.serial = true;
            return state;
        });
    }
};

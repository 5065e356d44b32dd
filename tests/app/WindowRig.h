#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <initializer_list>
#include <memory>
#include <vector>

#include "DiagnosisDialog.h"
#include "MainWindow.h"
#include "RecoveryChooser.h"
#include "link/PortMap.h"
#include "operations/RecoveryFile.h"
#include "testsupport/SimPort.h"
#include "ui_frmUpdateTool.h"

// The window as a technician drives it: against the simulated RTU on virtual time, the port's
// jobs at once on the test's thread unless a test asks for the worker's; or against a real port,
// on the worker's thread as in the program. Its boxes and dialogs are the window's own, read and
// answered here as a technician would. The stored settings are the rig's own and gone after it.
class WindowRig {
public:
    // Whether the warning and information boxes are read and closed by warnings() and shown(),
    // or left to the test.
    enum class Boxes { Read, Left };

    explicit WindowRig(const QMap<QString, QString>& stored = {},
                       LinkWorker::Runs runs = LinkWorker::Runs::OnCallersThread)
        : WindowRig(stored, runs, nullptr, nullptr, Boxes::Read) {}
    explicit WindowRig(Boxes boxes)
        : WindowRig({}, LinkWorker::Runs::OnCallersThread, nullptr, nullptr, boxes) {}
    // A real port; Com 1 to 4 lead where `ports` says.
    WindowRig(SerialPort& realPort, const Clock& realClock, const PortMap& ports)
        : WindowRig({}, LinkWorker::Runs::OnOwnThread, &realPort, &realClock, Boxes::Read) {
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

    // The texts of the warning and information boxes so far, in the order they came; each box
    // is closed with its OK once read, which lets the next one show.
    QStringList& warnings() {
        readBoxes();
        return m_warnings;
    }
    QStringList& shown() {
        readBoxes();
        return m_shown;
    }

    // Answers what the window asks, in turn, until it asks nothing more or no answer is left:
    // a save dialog with savePath (csvPath for Export CSV…), cancelled where that is empty; the
    // recovery chooser with the line `chosen`, cancelled where it is negative; each question
    // with the next of `answers`. What was suggested, offered and asked is kept.
    void respond() {
        for (;;) {
            QCoreApplication::sendPostedEvents();
            if (auto* save = visible<QFileDialog>({"frmSaveBackup", "frmSaveCsv"})) {
                suggestions << save->selectedFiles().value(0);
                const QString path =
                    save->objectName() == QLatin1String("frmSaveCsv") ? csvPath : savePath;
                if (path.isEmpty()) {
                    save->reject();
                } else {
                    // A file there already would be asked about in a loop of the dialog's own.
                    QFile::remove(path);
                    save->selectFile(path);
                    save->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
                }
            } else if (auto* chooser = visible<RecoveryChooser>({"frmRestoreConfiguration"})) {
                offered = chooser->entries();
                if (chosen < 0) {
                    chooser->reject();
                } else {
                    chooser->table()->selectRow(chosen);
                    chooser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                }
            } else if (auto* question = visible<QMessageBox>({"frmQuestion"});
                       question && !answers.isEmpty()) {
                questions << question->text();
                question->button(answers.takeFirst() ? QMessageBox::Yes : QMessageBox::No)->click();
            } else {
                return;
            }
        }
    }

    // The diagnoses the window shows.
    QList<DiagnosisDialog*> diagnoses() const {
        QList<DiagnosisDialog*> shown;
        for (DiagnosisDialog* dialog : window.findChildren<DiagnosisDialog*>()) {
            if (dialog->isVisible()) {
                shown << dialog;
            }
        }
        return shown;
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

    QStringList suggestions;
    QString savePath;
    QString csvPath;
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
                 runs),
          m_boxes(boxes) {
        QSettings store;
        store.clear();
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            store.setValue(QStringLiteral("Properties/") + it.key(), it.value());
        }
        store.sync();
    }

    // The first visible dialog of the window of type T whose name is one of `names` (any name
    // when none are given).
    template <class T>
    T* visible(std::initializer_list<const char*> names) const {
        for (T* dialog : window.findChildren<T*>()) {
            bool named = names.size() == 0;
            for (const char* name : names) {
                named = named || dialog->objectName() == QLatin1String(name);
            }
            if (named && dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }

    void readBoxes() {
        if (m_boxes != Boxes::Read) {
            return;
        }
        for (;;) {
            // The next box is queued behind the one just closed.
            QCoreApplication::sendPostedEvents();
            QMessageBox* box = visible<QMessageBox>({"frmWarning", "frmMessage"});
            if (!box) {
                return;
            }
            (box->objectName() == QLatin1String("frmWarning") ? m_warnings : m_shown)
                << box->text();
            box->button(QMessageBox::Ok)->click();
        }
    }

    const Boxes m_boxes;
    QStringList m_warnings;
    QStringList m_shown;
};

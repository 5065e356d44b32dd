/*
 * Fills the Tools menu and carries out its items. Work on the RTU goes through the runner, which
 * turns it away while another operation runs; the items for the history, baselines and change
 * reference do not check for that. Questions and choosers do not block: each opens and returns,
 * and the next step continues in a callback, so the runner's state may have changed in between.
 * Results cross from the worker's job to the window's callback in shared objects that both hold.
 */
#include "ToolsMenu.h"

#include <QAbstractButton>
#include <QDate>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <array>
#include <memory>
#include <optional>

#include "ChangeReference.h"
#include "DiagnosisDialog.h"
#include "HistoryDialogs.h"
#include "OperationPanel.h"
#include "OperationRunner.h"
#include "RecoveryChooser.h"
#include "SaveDialog.h"
#include "UpgradeFileBrowser.h"
#include "Version.h"
#include "image/UpgradeFile.h"
#include "operations/ConfigurationBlock.h"
#include "operations/DeviceSession.h"
#include "operations/FileSummary.h"
#include "operations/Jobs.h"
#include "operations/RestoreConfiguration.h"
#include "operations/VerifyFirmware.h"

namespace {
const QString kCheckComplete = QStringLiteral("Complete");
const QString kCheckFailed = QStringLiteral("Check Failed");
const QString kDiagnosing = QStringLiteral("Working");
const QString kDiagnoseComplete = QStringLiteral("Complete");
const QString kDiagnoseFailed = QStringLiteral("Diagnose Failed");

// Returns before the answer is there; `yes` runs later, and any other answer does nothing.
void askYesNo(QWidget* parent, const QString& question, std::function<void()> yes) {
    auto* box = new QMessageBox(QMessageBox::Question, QString::fromLatin1(kApplicationName),
                                question, QMessageBox::Yes | QMessageBox::No, parent);
    box->setObjectName(QStringLiteral("frmQuestion"));
    // Pressing Enter without reading must not confirm an erase.
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [box, yes = std::move(yes)](QAbstractButton* button) {
                         // The signal hands over a plain button, so the box is asked which
                         // standard button it stands for.
                         if (box->standardButton(button) == QMessageBox::Yes) {
                             yes();
                         }
                     });
    box->open();
}

void showDiagnosisDialog(QWidget* parent, const diagnose::Diagnosis& diagnosis) {
    auto* dialog = new DiagnosisDialog(diagnosis, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}
}  // namespace

// The menu becomes the parent, so this object lives as long as the menu does. The runner, panel,
// file browser and MAC box are held by reference and have to outlive it.
ToolsMenu::ToolsMenu(OperationRunner& runner, OperationPanel& panel, UpgradeFileBrowser& files,
                     const QLineEdit& readoutMac, QMenu* menu)
    : QObject(menu), m_runner(runner), m_panel(panel), m_files(files), m_readoutMac(readoutMac) {
    // Matched with the handlers below by position alone: the third entry, the backup, runs the
    // third handler. A new item has to go to the same place in both lists.
    const std::pair<const char*, const char*> items[] = {
        {"Check &Upgrade File", "mnuCheckFile"},  {"&Verify RTU Against File", "mnuVerify"},
        {"&Back Up Firmware\u2026", "mnuBackup"}, {"&Restore Configuration\u2026", "mnuRestore"},
        {"&Diagnose Connection", "mnuDiagnose"},
    };
    const std::array<void (ToolsMenu::*)(), 5> handlers{
        &ToolsMenu::checkUpgradeFile, &ToolsMenu::verifyAgainstFile, &ToolsMenu::backUpFirmware,
        &ToolsMenu::restoreConfiguration, &ToolsMenu::diagnoseConnection};
    for (std::size_t i = 0; i < handlers.size(); ++i) {
        QAction* item = menu->addAction(QString::fromUtf8(items[i].first));
        item->setObjectName(QString::fromLatin1(items[i].second));
        connect(item, &QAction::triggered, this, handlers[i]);
        // Only this first group is collected here; the record items below stay out of the list.
        m_portItems << item;
    }
    // The record is read, never the port: these stay open to a technician while an upgrade runs.
    menu->addSeparator();
    const std::pair<const char*, const char*> recordItems[] = {
        {"Service &History\u2026", "mnuServiceHistory"},
        {"RTU &Baselines\u2026", "mnuBaselines"},
        {"Change &Reference\u2026", "mnuChangeReference"},
    };
    ChangeReference& change = m_runner.changeReference();
    const std::array<std::function<void()>, 3> recordHandlers{
        [this] { showServiceHistory(); }, [this] { showBaselines(); },
        [this] { m_runner.changeReference().ask(); }};
    for (std::size_t i = 0; i < recordHandlers.size(); ++i) {
        QAction* item = menu->addAction(QString::fromUtf8(recordItems[i].first));
        item->setObjectName(QString::fromLatin1(recordItems[i].second));
        connect(item, &QAction::triggered, this, recordHandlers[i]);
        // Overwritten on each pass, so it ends up as the last item. Change Reference has to stay
        // last in the list, or the text set below would land on another item.
        m_changeItem = item;
    }
    connect(&change, &ChangeReference::changed, this, [this](const QString& current) {
        // A menu takes a single ampersand as the mark of a shortcut key, so those in the reference
        // are doubled: "R&D-7" becomes "R&&D-7" and is shown as "R&D-7". The copy is needed
        // because replace changes the string it is called on.
        m_changeItem->setText(current.isEmpty() ? QStringLiteral("Change &Reference\u2026")
                                                : QStringLiteral("Change &Reference: %1\u2026")
                                                      .arg(QString(current).replace(
                                                          QLatin1Char('&'), QStringLiteral("&&"))));
    });
}

void ToolsMenu::showServiceHistory() {
    // The path comes from the runner's session, where a store pinned by the machine policy has
    // already taken the place of the one asked for. The MAC address is whatever the readout shows
    // at this moment, possibly nothing.
    auto* dialog = new ServiceHistoryDialog(m_runner.session().historyPath, m_readoutMac.text(),
                                            m_runner.window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void ToolsMenu::showBaselines() {
    auto* dialog = new BaselinesDialog(m_runner.session().historyPath, m_runner.window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void ToolsMenu::checkUpgradeFile() {
    // Offline and quick: read here, yet shown the way an operation shows.
    m_runner.runOffline([this](OperationEvents& shown) {
        const QString path = m_files.path();
        const image::ParsedFile result = image::readUpgradeFile(path);
        if (result.status != image::ParseStatus::Ok) {
            // The stage goes first, since it would clear a reason set before it.
            shown.stage(kCheckFailed, Colour::Red);
            shown.failure(summary::problem(result));
        } else {
            shown.stage(kCheckComplete, Colour::Green);
            // The summary goes to an information box; the status only says that the check is
            // complete.
            m_panel.inform(summary::text(path, summary::summarize(result.image)));
        }
    });
}

void ToolsMenu::verifyAgainstFile() {
    // Different is what the tool found, not a failure of the tool.
    auto verdict = std::make_shared<std::optional<verification::Verdict>>();
    // The job fills the verdict while it runs, and the wrapper below reads it right afterwards, in
    // the same job.
    Job job = jobs::verify(m_files.path(), verdict);
    // The original work is copied into the wrapper before job.work is replaced, so the wrapper
    // calls that and not itself.
    job.work = [work = job.work, verdict](const OperationContext& op) {
        work(op);
        // The result of the original work is dropped: a verdict of Different makes the operation
        // complete, and only Failed makes it a failed one.
        return *verdict != verification::Verdict::Failed;
    };
    m_runner.runOperation(std::move(job));
}

QString ToolsMenu::suggestedBackupName() const {
    // Raised to upper case first, because the pattern below keeps only digits and capital letters.
    QString mac = m_readoutMac.text().toUpper();
    mac.remove(QRegularExpression(QStringLiteral("[^0-9A-F]")));
    const QString date = QDate::currentDate().toString(Qt::ISODate);
    // "00:60:35:12:34:56" becomes "006035123456", two digits for each of its bytes, and gives a
    // name like backup-006035123456-2024-05-01.h86. An empty or incomplete address leaves just the
    // date in the name.
    return mac.size() == 2 * rtu::kMacAddressLength
               ? QStringLiteral("backup-%1-%2.h86").arg(mac, date)
               : QStringLiteral("backup-%1.h86").arg(date);
}

void ToolsMenu::backUpFirmware() {
    // Asked before the dialog opens, so that nobody picks a file for a backup that cannot start.
    if (m_runner.isBusy()) {
        return;
    }
    askSavePath(m_runner.window(), QStringLiteral("frmSaveBackup"),
                QStringLiteral("Back Up Firmware"),
                QDir(m_files.folder()).filePath(suggestedBackupName()),
                QStringLiteral("Upgrade files (*.h86)"), [this](const QString& path) {
                    // Asked again because the dialog did not block and an operation may have
                    // started meanwhile. The runner would then pass the backup over without
                    // calling the callback that turns the transfer text off, and the text would
                    // stay on for other operations.
                    if (m_runner.isBusy()) {
                        return;
                    }
                    m_panel.setShowTransfer(true);
                    m_runner.runOperation(jobs::backup(path, {}), [this] {
                        // Runs whether the backup succeeded or not, so that a later operation has
                        // Text9 for its attempts again.
                        m_panel.setShowTransfer(false);
                        // A backup saved where the list looks is an upgrade file like any other
                        // there.
                        m_files.refreshFiles();
                    });
                });
}

// Goes through three steps, each started from the one before: choosing an entry, confirming the
// erase, and the operation itself. Nothing is written to the RTU before the second one is answered
// with Yes.
void ToolsMenu::restoreConfiguration() {
    if (m_runner.isBusy()) {
        return;
    }
    const QString recoveryPath = m_runner.recoveryPath();
    // Both the file and the filter follow the device of the last ended job, so the list changes
    // with the selected port.
    const std::vector<recovery::Entry> entries =
        recovery::entriesFor(recoveryPath, m_runner.device());
    // An empty chooser would offer nothing to restore, so the warning names the file and the
    // device looked for.
    if (entries.empty()) {
        m_panel.warn(QStringLiteral("The recovery file %1 holds no configuration saved through %2.")
                         .arg(QDir::toNativeSeparators(recoveryPath),
                              QDir::toNativeSeparators(m_runner.device())));
        return;
    }
    RecoveryChooser::ask(m_runner.window(), entries, [this](const recovery::Entry& entry) {
        const QString question =
            QStringLiteral(
                "Erase the RTU's configuration and write the one saved %1 (MAC %2, IP %3, node "
                "%4)?")
                .arg(entry.time, entry.configuration.mac.text(),
                     config::addressIn(entry.configuration.network, config::Address::Ip).text(),
                     config::nodeText(entry.configuration.node));
        // The entry is copied into the callback, as the chooser that owns the original is gone by
        // the time the question is answered.
        askYesNo(m_runner.window(), question, [this, entry] { restoreEntry(entry, false); });
    });
}

void ToolsMenu::restoreEntry(const recovery::Entry& entry, bool force) {
    // Handed to the job and read once it has ended. While it stays false there is nothing more to
    // ask, whether the restore worked or failed for another reason.
    auto otherRtu = std::make_shared<bool>(false);
    m_runner.runOperation(jobs::restore(entry, force, {}, otherRtu), [this, entry, otherRtu] {
        if (!*otherRtu) {
            return;
        }
        // The command line's --force, asked for once more, once this operation has left the
        // window idle: never from inside the end of a job.
        QMetaObject::invokeMethod(
            this,
            [this, entry] {
                const QString question =
                    QStringLiteral(
                        "The RTU belongs to another MAC address. Write the configuration "
                        "of %1 to it all the same?")
                        .arg(entry.configuration.mac.text());
                // The same entry goes through restoreEntry again, now with force set; with No the
                // restore simply ends here.
                askYesNo(m_runner.window(), question, [this, entry] { restoreEntry(entry, true); });
            },
            Qt::QueuedConnection);
    });
}

void ToolsMenu::diagnoseConnection() {
    // Stays empty until the diagnosis has returned, which lets the callback tell whether there is
    // something to show.
    auto diagnosis = std::make_shared<std::optional<diagnose::Diagnosis>>();
    // Started with runJob and not runOperation, so no change reference is asked for and the runner
    // sends no operationEnded for it.
    m_runner.runJob(
        [diagnosis](DeviceSession& session, OperationEvents& events) {
            events.stage(kDiagnosing, Colour::Yellow);
            *diagnosis = diagnose::run(session, events, session.port().probe());
            const bool ok = (*diagnosis)->trouble == diagnose::Trouble::Ok;
            events.stage(ok ? kDiagnoseComplete : kDiagnoseFailed,
                         ok ? Colour::Green : Colour::Red);
            if (!ok) {
                // The verdict and the fix make one reason, set after the red stage because a stage
                // clears the reason.
                events.failure((*diagnosis)->verdict + QLatin1Char(' ') + (*diagnosis)->fix);
            }
        },
        [this, diagnosis] {
            // Widgets may be made here, as this part runs on the window's thread. The dialog opens
            // for a good connection as well as for a troubled one.
            if (*diagnosis) {
                showDiagnosisDialog(m_runner.window(), **diagnosis);
            }
        });
}

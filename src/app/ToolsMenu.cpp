#include "ToolsMenu.h"

#include <QAbstractButton>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <array>
#include <memory>
#include <optional>

#include "DiagnosisDialog.h"
#include "RecoveryChooser.h"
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

QString chooseSavePath(QWidget* parent, const QString& suggested) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Back Up Firmware"), suggested,
                                        QStringLiteral("Upgrade files (*.h86)"));
}

void askYesNo(QWidget* parent, const QString& question, std::function<void()> yes) {
    auto* box = new QMessageBox(QMessageBox::Question, QString::fromLatin1(kApplicationName),
                                question, QMessageBox::Yes | QMessageBox::No, parent);
    box->setObjectName(QStringLiteral("frmQuestion"));
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [box, yes = std::move(yes)](QAbstractButton* button) {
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

ToolsMenu::ToolsMenu(Window& window, QMenu* menu)
    : QObject(menu),
      m_window(window),
      m_menu(menu),
      m_chooseSavePath(chooseSavePath),
      m_chooseRecoveryEntry(chooseRecoveryEntry),
      m_confirm(askYesNo),
      m_showDiagnosis(showDiagnosisDialog),
      m_chooseCsvPath(chooseCsvPath),
      m_probeDevice(port_diagnosis::probe) {
    const std::pair<const char*, const char*> items[] = {
        {"Check &Upgrade File", "mnuCheckFile"},  {"&Verify RTU Against File", "mnuVerify"},
        {"&Back Up Firmware\u2026", "mnuBackup"}, {"&Restore Configuration\u2026", "mnuRestore"},
        {"&Diagnose Connection", "mnuDiagnose"},
    };
    const std::array<void (ToolsMenu::*)(), 5> handlers{
        &ToolsMenu::checkUpgradeFile, &ToolsMenu::verifyAgainstFile, &ToolsMenu::backUpFirmware,
        &ToolsMenu::restoreConfiguration, &ToolsMenu::diagnoseConnection};
    for (std::size_t i = 0; i < handlers.size(); ++i) {
        QAction* item = m_menu->addAction(QString::fromUtf8(items[i].first));
        item->setObjectName(QString::fromLatin1(items[i].second));
        connect(item, &QAction::triggered, this, handlers[i]);
        m_portItems << item;
    }
    // The record is read, never the port: these stay open to a technician while an upgrade runs.
    m_menu->addSeparator();
    const std::pair<const char*, const char*> recordItems[] = {
        {"Service &History\u2026", "mnuServiceHistory"},
        {"RTU &Baselines\u2026", "mnuBaselines"},
        {"Change &Reference\u2026", "mnuChangeReference"},
    };
    const std::array<void (ToolsMenu::*)(), 3> recordHandlers{
        &ToolsMenu::showServiceHistory, &ToolsMenu::showBaselines, &ToolsMenu::setChangeReference};
    for (std::size_t i = 0; i < recordHandlers.size(); ++i) {
        QAction* item = m_menu->addAction(QString::fromUtf8(recordItems[i].first));
        item->setObjectName(QString::fromLatin1(recordItems[i].second));
        connect(item, &QAction::triggered, this, recordHandlers[i]);
        m_changeItem = item;
    }
    connect(&m_window.changeReference(), &ChangeReference::changed, this,
            [this](const QString& current) {
                m_changeItem->setText(current.isEmpty()
                                          ? QStringLiteral("Change &Reference\u2026")
                                          : QStringLiteral("Change &Reference: %1\u2026")
                                                .arg(QString(current).replace(
                                                    QLatin1Char('&'), QStringLiteral("&&"))));
            });
}

QList<QAction*> ToolsMenu::portItems() const {
    return m_portItems;
}

void ToolsMenu::showServiceHistory() {
    auto* dialog = new ServiceHistoryDialog(m_window.historyPath(), m_window.readoutMac(),
                                            m_chooseCsvPath, m_window.widget());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void ToolsMenu::showBaselines() {
    auto* dialog = new BaselinesDialog(m_window.historyPath(), m_chooseCsvPath, m_window.widget());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void ToolsMenu::setChangeReference() {
    m_window.changeReference().ask();
}

void ToolsMenu::checkUpgradeFile() {
    // Offline and quick: read here, yet shown the way an operation shows.
    m_window.runOffline([this] {
        const QString path = m_window.fileBrowser().path();
        const image::ParsedFile result = image::readUpgradeFile(path);
        if (result.status != image::ParseStatus::Ok) {
            m_window.stage(kCheckFailed, Colour::Red);
            m_window.failure(summary::problem(result));
        } else {
            m_window.stage(kCheckComplete, Colour::Green);
            m_window.showInformation(summary::text(path, summary::summarize(result.image)));
        }
    });
}

void ToolsMenu::verifyAgainstFile() {
    // Different is what the tool found, not a failure of the tool.
    auto verdict = std::make_shared<std::optional<verification::Verdict>>();
    Job job = jobs::verify(m_window.fileBrowser().path(), verdict);
    job.work = [work = job.work, verdict](const OperationContext& op) {
        work(op);
        return *verdict != verification::Verdict::Failed;
    };
    m_window.runOperation(std::move(job));
}

QString ToolsMenu::suggestedBackupName() const {
    QString mac = m_window.readoutMac().toUpper();
    mac.remove(QRegularExpression(QStringLiteral("[^0-9A-F]")));
    const QString date = QDate::currentDate().toString(Qt::ISODate);
    return mac.size() == 2 * rtu::kMacAddressLength
               ? QStringLiteral("backup-%1-%2.h86").arg(mac, date)
               : QStringLiteral("backup-%1.h86").arg(date);
}

void ToolsMenu::backUpFirmware() {
    if (m_window.isBusy()) {
        return;
    }
    const QString path = m_chooseSavePath(
        m_window.widget(), QDir(m_window.fileBrowser().folder()).filePath(suggestedBackupName()));
    if (path.isEmpty()) {
        return;
    }
    m_window.setShowTransfer(true);
    m_window.runOperation(jobs::backup(path, m_backupRange), [this] {
        m_window.setShowTransfer(false);
        // A backup saved where the list looks is an upgrade file like any other there.
        m_window.fileBrowser().refreshFiles();
    });
}

void ToolsMenu::restoreConfiguration() {
    if (m_window.isBusy()) {
        return;
    }
    const QString recoveryPath = m_window.recoveryPath();
    const std::vector<recovery::Entry> entries =
        recovery::entriesFor(recoveryPath, m_window.device());
    if (entries.empty()) {
        m_window.warn(
            QStringLiteral("The recovery file %1 holds no configuration saved through %2.")
                .arg(QDir::toNativeSeparators(recoveryPath),
                     QDir::toNativeSeparators(m_window.device())));
        return;
    }
    const int chosen = m_chooseRecoveryEntry(m_window.widget(), entries);
    if (chosen < 0 || chosen >= int(entries.size())) {
        return;
    }
    const recovery::Entry& entry = entries[std::size_t(chosen)];
    const QString question =
        QStringLiteral(
            "Erase the RTU's configuration and write the one saved %1 (MAC %2, IP %3, node %4)?")
            .arg(entry.time, entry.configuration.mac.text(),
                 config::addressIn(entry.configuration.network, config::Address::Ip).text(),
                 config::nodeText(entry.configuration.node));
    m_confirm(m_window.widget(), question, [this, entry] { restoreEntry(entry, false); });
}

void ToolsMenu::restoreEntry(const recovery::Entry& entry, bool force) {
    auto otherRtu = std::make_shared<bool>(false);
    m_window.runOperation(
        jobs::restore(entry.configuration, force,
                      QStringLiteral("%1:%2").arg(entry.file).arg(entry.line), {}, otherRtu),
        [this, entry, otherRtu] {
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
                    m_confirm(m_window.widget(), question,
                              [this, entry] { restoreEntry(entry, true); });
                },
                Qt::QueuedConnection);
        });
}

void ToolsMenu::diagnoseConnection() {
    auto diagnosis = std::make_shared<std::optional<diagnose::Diagnosis>>();
    m_window.runJob(
        [diagnosis, probe = m_probeDevice](DeviceSession& session, OperationEvents& events) {
            events.stage(kDiagnosing, Colour::Yellow);
            *diagnosis = diagnose::run(session, events, probe(session.device()));
            const bool ok = (*diagnosis)->trouble == diagnose::Trouble::Ok;
            events.stage(ok ? kDiagnoseComplete : kDiagnoseFailed,
                         ok ? Colour::Green : Colour::Red);
            if (!ok) {
                events.failure((*diagnosis)->verdict + QLatin1Char(' ') + (*diagnosis)->fix);
            }
        },
        [this, diagnosis] {
            if (*diagnosis) {
                m_showDiagnosis(m_window.widget(), **diagnosis);
            }
        });
}

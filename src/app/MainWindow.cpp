#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <algorithm>

#include "InstructionDialogs.h"
#include "RecoveryChooser.h"
#include "Version.h"
#include "image/UpgradeFile.h"
#include "link/PortDiagnosis.h"
#include "link/PortSelection.h"
#include "link/StoredSettings.h"
#include "operations/ConfigurationBlock.h"
#include "operations/Diagnose.h"
#include "operations/FileSummary.h"
#include "operations/IpAddressDownload.h"
#include "operations/NodeAddressDownload.h"
#include "operations/ReadCurrentSettings.h"
#include "operations/RestoreConfiguration.h"
#include "operations/UpgradeFirmware.h"
#include "operations/VerifyFirmware.h"
#include "ui_frmUpdateTool.h"

namespace {
void showWarningBox(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, kApplicationTitle, text, QMessageBox::Ok, parent);
    box.exec();
}

void showInformationBox(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, kApplicationTitle, text, QMessageBox::Ok, parent);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

QString chooseSavePath(QWidget* parent, const QString& suggested) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Back Up Firmware"), suggested,
                                        QStringLiteral("Upgrade files (*.h86)"));
}

bool askYesNo(QWidget* parent, const QString& question) {
    return QMessageBox::question(parent, kApplicationTitle, question,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

const QString kCheckComplete = QStringLiteral("Complete");
const QString kCheckFailed = QStringLiteral("Check Failed");
const QString kDiagnosing = QStringLiteral("Working");
const QString kDiagnoseComplete = QStringLiteral("Complete");
const QString kDiagnoseFailed = QStringLiteral("Diagnose Failed");

// "1:05" for 65 seconds.
QString minutesText(std::int64_t seconds) {
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

const QString kUpgradeFilePattern = QStringLiteral("*.h86");

// Read at every press, so an edited store counts from the next upgrade on; never written.
int storedBlockSize(const std::function<void(const QString&)>& warn) {
    const QVariant value = QSettings().value(upgrading::kBlockSizeSetting);
    if (!value.isValid()) {
        return upgrading::kOneFramePerRecord;
    }
    const QString text = value.toString();
    if (const std::optional<int> size = upgrading::parseBlockSize(text)) {
        return *size;
    }
    warn(QStringLiteral("Stored setting %1: %2 Each record is sent in a frame of its own.")
             .arg(upgrading::kBlockSizeSetting, upgrading::badBlockSize(text)));
    return upgrading::kOneFramePerRecord;
}
constexpr int kPathRole = Qt::UserRole;
constexpr int kDepthRole = Qt::UserRole + 1;

// Indents each folder by its depth in the drawing only: the item's text stays the bare name,
// so that typing a name's first letters finds it.
class FolderIndent final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->rect.adjust(indent(*option, index), 0, 0, 0);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(indent(option, index), 0);
    }

private:
    static int indent(const QStyleOptionViewItem& option, const QModelIndex& index) {
        return index.data(kDepthRole).toInt() * option.fontMetrics.averageCharWidth() * 2;
    }
};

// The port values of the section "Properties", read on the window's thread and applied on the
// link's.
struct StoredPort {
    QString settings;
    QString commPort;
    QString handshaking;
};

// False when the port rejects a stored value: start-up then opens no port.
bool applyStoredSettings(Link& link, const StoredPort& stored) {
    SerialPort& port = link.port();
    if (!stored.settings.isEmpty() && !port.setSettings(stored.settings)) {
        link.warn(port.errorString());
        return false;
    }
    bool isNumber = false;
    const int number = stored.commPort.trimmed().toInt(&isNumber);
    if (isNumber) {
        port.setPortNumber(number);  // a number the port refuses is passed over
    }
    const int mode = stored.handshaking.trimmed().toInt(&isNumber);
    if (isNumber && !port.setHandshaking(mode)) {
        link.warn(port.errorString());
        return false;
    }
    return true;
}

}  // namespace

MainWindow::MainWindow(SerialPort& port, const Clock& clock, DiagnosticLog& log,
                       LinkWorker::Runs runs, QWidget* parent)
    : QMainWindow(parent),
      m_ui(std::make_unique<Ui::frmUpdateTool>()),
      m_log(log),
      m_clock(clock),
      m_events(*this, this),
      m_worker(std::make_unique<LinkWorker>(
          port, clock, log, [this](const QString& text) { m_events.warn(text); }, runs)),
      m_showWarning(showWarningBox),
      m_showInformation(showInformationBox),
      m_chooseSavePath(chooseSavePath),
      m_chooseRecoveryEntry(chooseRecoveryEntry),
      m_confirm(askYesNo),
      m_probeDevice(port_diagnosis::probe) {
    m_ui->setupUi(this);
    m_dialogs = new InstructionDialogs(this);
    applyLook();
    connectControls();
    addToolsMenu();
    addHelpMenu();
}

MainWindow::~MainWindow() {
    // The worker's last jobs may still report to this window.
    m_worker.reset();
}

void MainWindow::applyLook() {
    // A fixed frame with a close box and no minimise or maximise. Not Qt::Tool: on Windows that
    // drops the window from the taskbar, on macOS it hides whenever another program is active,
    // and on X11 it becomes a utility window that task lists leave out; it would be the only
    // window of the program. The fixed-size dialog frame is Windows' own; elsewhere the equal
    // minimum and maximum sizes fix the frame.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The reason line shows only after a failure; the frame is measured without it.
    m_ui->Reason_lbl->setContentsMargins(10, 0, 10, 8);
    m_ui->Reason_lbl->hide();
    adjustSize();
    setFixedSize(sizeHint());
    m_plainHeight = height();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    m_ui->Status_lbl->setAutoFillBackground(true);
    m_ui->ProgressBar1->setRange(0, int(upgrading::kProgressMaximum));
}

void MainWindow::connectControls() {
    auto& ui = *m_ui;
    // Each operation takes the boxes' texts as they are at the press; the boxes stay editable
    // while it runs, and an edit counts from the next press. The readout fills its boxes itself.
    connect(ui.btn_Start, &QPushButton::clicked, this, [this] {
        const QString path = m_ui->Text1->text();
        const int blockSize = storedBlockSize([this](const QString& t) { warn(t); });
        runOperation([path, blockSize](Link& link, OperationEvents& events) {
            return UpgradeFirmware(link, events, path, blockSize);
        });
    });
    connect(ui.ReadVersion, &QPushButton::clicked, this, [this] {
        runOperation([](Link& link, OperationEvents& events) {
            return ReadCurrentSettings(link, events).complete;
        });
    });
    connect(ui.cmdDownloadRTUaddress, &QPushButton::clicked, this, [this] {
        runOperation([typed = m_ui->txtRTUaddress->text()](Link& link, OperationEvents& events) {
            return DownloadNodeAddress(link, events, typed);
        });
    });
    connect(ui.SaveIPAddress, &QPushButton::clicked, this, [this] {
        const ipDownload::Typed typed{m_ui->NewIPText->text(), m_ui->NewSubNetMaskText->text(),
                                      m_ui->NewDefaultGatewayText->text()};
        runOperation([typed](Link& link, OperationEvents& events) {
            return SaveIpAddress(link, events, typed);
        });
    });
    connect(ui.btn_Exit, &QPushButton::clicked, this, &MainWindow::exitProgram);

    const std::array<QAction*, 4> ports{ui.mnuCom1, ui.mnuCom2, ui.mnuCom3, ui.mnuCom4};
    for (int i = 0; i < 4; ++i) {
        connect(ports[i], &QAction::triggered, this, [this, ports, i] {
            // The check mark never moves: it stays on "Com 1" whatever is chosen.
            for (int k = 0; k < 4; ++k) {
                ports[k]->setChecked(k == 0);
            }
            selectPort(i + 1);
        });
    }
    // The tips tell where each Com goes now: a USB adapter comes and goes.
    ui.mnuCommPort->setToolTipsVisible(true);
    connect(ui.mnuCommPort, &QMenu::aboutToShow, this, &MainWindow::describePorts);

    using Dialog = InstructionDialogs::Dialog;
    connect(ui.mnuRead, &QAction::triggered, this, [this] { m_dialogs->show(Dialog::ReadMAC); });
    connect(ui.munUpgrade, &QAction::triggered, this, [this] { m_dialogs->show(Dialog::Upgrade); });
    connect(ui.mnuSaveIP, &QAction::triggered, this, [this] { m_dialogs->show(Dialog::SaveIP); });
    connect(ui.mnuDownloadNodeAddress, &QAction::triggered, this,
            [this] { m_dialogs->show(Dialog::SaveNodeAddress); });

    // A change only: picking the chosen drive again must not take the folder list to its root.
    connect(ui.Drive1, &QComboBox::currentIndexChanged, this, &MainWindow::driveChosen);
    ui.Dir1->setItemDelegate(new FolderIndent(ui.Dir1));
    connect(ui.Dir1, &QListWidget::itemActivated, this, &MainWindow::folderActivated);
    // A file chosen with the arrow keys counts as a click, as in the file list of old; a click
    // or Enter on the chosen file takes it again after Text1 was edited.
    connect(ui.File1, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> chosen = m_ui->File1->selectedItems();
        if (!chosen.isEmpty()) {
            fileChosen(chosen.first());
        }
    });
    connect(ui.File1, &QListWidget::itemClicked, this, &MainWindow::fileChosen);
    connect(ui.File1, &QListWidget::itemActivated, this, &MainWindow::fileChosen);
}

void MainWindow::addToolsMenu() {
    m_tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    m_tools->setObjectName(QStringLiteral("mnuTools"));
    const std::pair<const char*, const char*> items[] = {
        {"Check &Upgrade File", "mnuCheckFile"},  {"&Verify RTU Against File", "mnuVerify"},
        {"&Back Up Firmware\u2026", "mnuBackup"}, {"&Restore Configuration\u2026", "mnuRestore"},
        {"&Diagnose Connection", "mnuDiagnose"},
    };
    const std::array<void (MainWindow::*)(), 5> handlers{
        &MainWindow::checkUpgradeFile, &MainWindow::verifyAgainstFile, &MainWindow::backUpFirmware,
        &MainWindow::restoreConfiguration, &MainWindow::diagnoseConnection};
    for (std::size_t i = 0; i < handlers.size(); ++i) {
        QAction* item = m_tools->addAction(QString::fromUtf8(items[i].first));
        item->setObjectName(QString::fromLatin1(items[i].second));
        connect(item, &QAction::triggered, this, handlers[i]);
    }
}

void MainWindow::checkUpgradeFile() {
    if (m_busy) {
        return;
    }
    // Offline and quick: read here, yet shown the way an operation shows.
    setBusy(true);
    const QString path = m_ui->Text1->text();
    const image::ParsedFile result = image::readUpgradeFile(path);
    if (result.status != image::ParseStatus::Ok) {
        stage(kCheckFailed, Colour::Red);
        failure(summary::problem(result));
    } else {
        stage(kCheckComplete, Colour::Green);
        m_showInformation(this, summary::text(path, summary::summarize(result.image)));
    }
    setBusy(false);
    emit operationFinished();
}

void MainWindow::verifyAgainstFile() {
    runOperation([path = m_ui->Text1->text()](Link& link, OperationEvents& events) {
        return VerifyFirmware(link, events, path) != verifying::Verdict::Failed;
    });
}

QString MainWindow::suggestedBackupName() const {
    QString mac = m_ui->Text10->text().toUpper();
    mac.remove(QRegularExpression(QStringLiteral("[^0-9A-F]")));
    const QString date = QDate::currentDate().toString(Qt::ISODate);
    return mac.size() == 2 * rtu::kMacAddressLength
               ? QStringLiteral("backup-%1-%2.h86").arg(mac, date)
               : QStringLiteral("backup-%1.h86").arg(date);
}

void MainWindow::backUpFirmware() {
    if (m_busy) {
        return;
    }
    const QString path = m_chooseSavePath(this, QDir(m_folder).filePath(suggestedBackupName()));
    if (path.isEmpty()) {
        return;
    }
    m_showTransfer = true;
    runOperation(
        [path, range = m_backupRange](Link& link, OperationEvents& events) {
            return BackupFirmware(link, events, path, range);
        },
        [this] {
            m_showTransfer = false;
            // A backup saved where the list looks is an upgrade file like any other there.
            fillFileList();
        });
}

void MainWindow::restoreConfiguration() {
    if (m_busy) {
        return;
    }
    // The lines of the port in use; its device is known on the link's thread.
    auto device = std::make_shared<QString>();
    postJob([device](Link& link) { *device = link.port().deviceName(); },
            [this, device] {
                if (m_busy) {
                    return;
                }
                const std::vector<recovery::Entry> entries =
                    recovery::entriesFor(m_session.recoveryPath, *device);
                if (entries.empty()) {
                    warn(QStringLiteral("The recovery file %1 holds no configuration saved "
                                        "through %2.")
                             .arg(QDir::toNativeSeparators(m_session.recoveryPath),
                                  QDir::toNativeSeparators(*device)));
                    return;
                }
                const int chosen = m_chooseRecoveryEntry(this, entries);
                if (chosen < 0 || chosen >= int(entries.size())) {
                    return;
                }
                const recovery::Entry& entry = entries[std::size_t(chosen)];
                const QString question =
                    QStringLiteral(
                        "Erase the RTU's configuration and write the one saved %1 "
                        "(MAC %2, IP %3, node %4)?")
                        .arg(entry.time, config::macText(entry.configuration.mac),
                             config::dottedText(entry.configuration.network, 0),
                             entry.configuration.node ? QString::number(*entry.configuration.node)
                                                      : QStringLiteral("-"));
                if (m_confirm(this, question)) {
                    restoreEntry(entry, false);
                }
            });
}

void MainWindow::restoreEntry(const recovery::Entry& entry, bool force) {
    auto otherRtu = std::make_shared<bool>(false);
    runOperation(
        [saved = entry.configuration, force, otherRtu](Link& link, OperationEvents& events) {
            return RestoreConfiguration(link, events, saved, force, otherRtu.get());
        },
        [this, entry, otherRtu] {
            if (!*otherRtu) {
                return;
            }
            // The command line's --force, asked for once more.
            const QString question =
                QStringLiteral(
                    "The RTU belongs to another MAC address. Write the configuration "
                    "of %1 to it all the same?")
                    .arg(config::macText(entry.configuration.mac));
            if (m_confirm(this, question)) {
                // Once this operation has left the window idle.
                QMetaObject::invokeMethod(
                    this, [this, entry] { restoreEntry(entry, true); }, Qt::QueuedConnection);
            }
        });
}

void MainWindow::diagnoseConnection() {
    auto diagnosis = std::make_shared<std::optional<diagnose::Diagnosis>>();
    runOperation(
        [diagnosis, probe = m_probeDevice](Link& link, OperationEvents& events) {
            events.stage(kDiagnosing, Colour::Yellow);
            const QString device = link.port().deviceName();
            *diagnosis = diagnose::run(link, device, probe(device));
            const bool ok = (*diagnosis)->trouble == diagnose::Trouble::Ok;
            events.stage(ok ? kDiagnoseComplete : kDiagnoseFailed,
                         ok ? Colour::Green : Colour::Red);
            if (!ok) {
                events.failure((*diagnosis)->verdict + QLatin1Char(' ') + (*diagnosis)->fix);
            }
            // The diagnosis names the line's trouble itself.
            return true;
        },
        [this, diagnosis] {
            if (*diagnosis) {
                m_showInformation(this, QString::fromUtf8(diagnose::diagnosisText(**diagnosis)));
            }
        });
}

void MainWindow::addHelpMenu() {
    // An installed copy keeps its files in the per-user data folder, where nobody would look.
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("mnuHelp"));
    QAction* about = help->addAction(QStringLiteral("&About"));
    about->setObjectName(QStringLiteral("mnuAbout"));
    connect(about, &QAction::triggered, this, &MainWindow::showAbout);
}

void MainWindow::showAbout() {
    const QString text =
        QStringLiteral(
            "%1, version %2\n\nDiagnostic log: %3\nRecovery file: %4\nStored settings: %5")
            .arg(kApplicationTitle, QString::fromLatin1(kProgramVersion),
                 QDir::toNativeSeparators(m_log.path()),
                 QDir::toNativeSeparators(m_session.recoveryPath),
                 QDir::toNativeSeparators(QSettings().fileName()));
    auto* box =
        new QMessageBox(QMessageBox::Information, kApplicationTitle, text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("frmAbout"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the paths can be copied
    box->open();
}

void MainWindow::startUp() {
    m_log.startNew();
    {
        const QSignalBlocker quiet(m_ui->Drive1);
        for (const QFileInfo& drive : QDir::drives()) {
            m_ui->Drive1->addItem(QDir::toNativeSeparators(drive.absoluteFilePath()),
                                  drive.absoluteFilePath());
        }
    }
    setFolder(QDir::currentPath());
    QCoreApplication::setApplicationName(kApplicationTitle);
    QSettings store;
    store.beginGroup(QStringLiteral("Properties"));
    StoredPort stored{storedText(store, QStringLiteral("Settings")),
                      storedText(store, QStringLiteral("CommPort")),
                      storedText(store, QStringLiteral("Handshaking"))};
    postJob([stored](Link& link) {
        if (applyStoredSettings(link, stored)) {
            selectComPort(link, 1);
        }
    });
    describePorts();
}

void MainWindow::setSession(const Session& session) {
    m_session = session;
    m_worker->post([path = session.recoveryPath](Link& link) { link.setRecoveryPath(path); });
}

void MainWindow::setPortMap(PortMap map) {
    m_ports = std::move(map);
    describePorts();
}

void MainWindow::describePorts() {
    const std::array<QAction*, 4> items{m_ui->mnuCom1, m_ui->mnuCom2, m_ui->mnuCom3, m_ui->mnuCom4};
    for (int i = 0; i < 4; ++i) {
        const int number = i + 1;
        const PortMap::Choice choice = m_ports.choiceFor(number);
        const QString tip =
            QStringLiteral("Opens %1 (%2); %3")
                .arg(QDir::toNativeSeparators(choice.device), PortMap::sourceText(choice, number),
                     PortMap::presenceText(choice.device));
        items[i]->setToolTip(tip);
        items[i]->setStatusTip(tip);
    }
}

void MainWindow::selectPort(int number) {
    // The port belongs to the operation until it ends.
    if (m_busy) {
        return;
    }
    postJob([number](Link& link) { selectComPort(link, number); });
}

void MainWindow::postJob(std::function<void(Link&)> job, std::function<void()> done) {
    ++m_pendingJobs;
    m_worker->post(std::move(job), [this, done = std::move(done)] {
        if (done) {
            done();
        }
        if (--m_pendingJobs == 0) {
            emit settled();
        }
    });
}

void MainWindow::runOperation(std::function<bool(Link&, OperationEvents&)> operation,
                              std::function<void()> after) {
    if (m_busy) {
        return;
    }
    setBusy(true);
    auto lineReason = std::make_shared<QString>();
    postJob(
        [this, operation = std::move(operation), lineReason](Link& link) {
            if (!operation(link, m_events)) {
                *lineReason = port_diagnosis::lineTroubleReason(link);
            }
        },
        [this, lineReason, after = std::move(after)] {
            // A line that gave no reply at all, or nothing but noise, is the likelier cause than
            // the RTU: said after what the operation made of it.
            if (!lineReason->isEmpty()) {
                const QString shown = m_ui->Status_lbl->toolTip();
                failure(shown.isEmpty() ? *lineReason : shown + QLatin1Char(' ') + *lineReason);
            }
            if (after) {
                after();
            }
            setBusy(false);
            emit operationFinished();
        });
}

void MainWindow::exitProgram() {
    m_dialogs->closeAll();
    postJob([](Link& link) { link.port().close(); });
    QCoreApplication::exit(0);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing mid-operation can leave an RTU erased.
    if (m_busy) {
        event->ignore();
        QApplication::beep();
        return;
    }
    m_dialogs->closeAll();
    event->accept();
    exitProgram();
}

void MainWindow::setFolder(const QString& path) {
    const QDir dir(path);
    if (!dir.exists() || !dir.isReadable()) {
        warn(QStringLiteral("Path not found or not readable: %1")
                 .arg(QDir::toNativeSeparators(path)));
        return;
    }
    m_folder = dir.absolutePath();
    auto* list = m_ui->Dir1;
    list->clear();
    // The folder list shows the chain of folders down to the current one, then its subfolders.
    QStringList chain;
    for (QDir up(m_folder);;) {
        chain.prepend(up.absolutePath());
        if (!up.cdUp()) {
            break;
        }
    }
    const QIcon openFolder = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedFolder = style()->standardIcon(QStyle::SP_DirClosedIcon);
    int depth = 0;
    for (const QString& folder : chain) {
        const QString name = QFileInfo(folder).fileName().isEmpty()
                                 ? QDir::toNativeSeparators(folder)
                                 : QFileInfo(folder).fileName();
        auto* item = new QListWidgetItem(openFolder, name, list);
        item->setData(kPathRole, folder);
        item->setData(kDepthRole, depth);
        ++depth;
    }
    list->setCurrentRow(list->count() - 1);
    for (const QFileInfo& sub :
         dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
        auto* item = new QListWidgetItem(closedFolder, sub.fileName(), list);
        item->setData(kPathRole, sub.absoluteFilePath());
        item->setData(kDepthRole, depth);
    }
    showDriveOf(m_folder);
    fillFileList();
}

void MainWindow::showDriveOf(const QString& folder) {
    // Set without its change event: the drive follows the folder here, not the other way.
    const QSignalBlocker quiet(m_ui->Drive1);
    const QString root = QDir(QFileInfo(folder).absoluteFilePath()).rootPath();
    const int index = m_ui->Drive1->findData(root);
    if (index >= 0) {
        m_ui->Drive1->setCurrentIndex(index);
    }
}

void MainWindow::fillFileList() {
    const QListWidgetItem* current = m_ui->File1->currentItem();
    const QString chosen = current != nullptr ? current->text() : QString();
    m_ui->File1->clear();
    const QDir dir(m_folder);
    m_ui->File1->addItems(
        dir.entryList({kUpgradeFilePattern}, QDir::Files, QDir::Name | QDir::IgnoreCase));
    const QList<QListWidgetItem*> same = m_ui->File1->findItems(chosen, Qt::MatchExactly);
    if (!chosen.isEmpty() && !same.isEmpty()) {
        m_ui->File1->setCurrentItem(same.first());
    }
}

void MainWindow::driveChosen(int index) {
    if (index < 0) {
        return;
    }
    const QString root = m_ui->Drive1->itemData(index).toString();
    if (!QDir(root).isReadable()) {
        warn(QStringLiteral("Device unavailable: %1").arg(QDir::toNativeSeparators(root)));
        // Back to the drive of the folder shown, so that choosing it again tries again.
        showDriveOf(m_folder);
        return;
    }
    setFolder(root);
}

void MainWindow::folderActivated() {
    if (const QListWidgetItem* item = m_ui->Dir1->currentItem()) {
        setFolder(item->data(kPathRole).toString());
    }
}

void MainWindow::fileChosen(const QListWidgetItem* item) {
    if (item) {
        m_ui->Text1->setText(QDir::toNativeSeparators(QDir(m_folder).filePath(item->text())));
    }
}

QColor MainWindow::colourOf(Colour colour) {
    switch (colour) {
        case Colour::Yellow:
            return QColor(255, 255, 0);
        case Colour::Green:
            return QColor(0, 255, 0);
        case Colour::Red:
            break;
    }
    return QColor(255, 0, 0);
}

void MainWindow::stage(const QString& text, Colour colour) {
    QPalette palette = m_ui->Status_lbl->palette();
    palette.setColor(QPalette::Window, colourOf(colour));
    palette.setColor(QPalette::WindowText, Qt::black);
    m_ui->Status_lbl->setPalette(palette);
    m_ui->Status_lbl->setText(text);
    m_ui->Status_lbl->setToolTip(QString());
    showReason(QString());
}

void MainWindow::failure(const QString& reason) {
    m_ui->Status_lbl->setToolTip(reason);
    showReason(reason);
}

void MainWindow::showReason(const QString& reason) {
    QLabel* line = m_ui->Reason_lbl;
    if (line->text() == reason && line->isHidden() == reason.isEmpty()) {
        return;
    }
    line->setText(reason);
    line->setVisible(!reason.isEmpty());
    // The frame is fixed: it grows by the reason's lines and shrinks back without them.
    const int lines = reason.isEmpty() ? 0 : line->heightForWidth(width());
    setFixedSize(width(), m_plainHeight + lines);
}

void MainWindow::attempt(const QString& text) {
    m_ui->Text9->setText(text);
}

void MainWindow::progress(double fraction) {
    // The bar counts in the upgrade's own units, so each of its values lands on a whole step.
    QProgressBar* bar = m_ui->ProgressBar1;
    const int next = std::clamp(int(std::lround(fraction * upgrading::kProgressMaximum)),
                                bar->minimum(), bar->maximum());
    // A record moves the bar by a fraction of a pixel, yet every value costs the widget style
    // queries, its text and an accessibility event, thousands of times per upgrade. A step
    // forward too small to show waits for one that shows; the ends and every step back are set.
    const qint64 range = qint64(bar->maximum()) - bar->minimum();
    const qint64 moved = qint64(next) - bar->value();
    if (next < bar->maximum() && moved > 0 && moved * std::max(1, bar->width()) < range) {
        return;
    }
    bar->setValue(next);
}

QLineEdit* MainWindow::box(Field field) const {
    auto& ui = *m_ui;
    switch (field) {
        case Field::MacAddress:
            return ui.Text10;
        case Field::KernelVersion:
            return ui.Text11;
        case Field::BaseType:
            return ui.Text2;
        case Field::MainVersion:
            return ui.Text12;
        case Field::CurrentIp:
            return ui.CurrentIPText;
        case Field::CurrentSubNetMask:
            return ui.CurrentSubNetMaskText;
        case Field::CurrentDefaultGateway:
            return ui.CurrentDefaultGatewayText;
        case Field::DownloadedNodeAddress:
            return ui.txtDownloadedNodeAddress;
        case Field::RtuAddress:
            return ui.txtRTUaddress;
        case Field::NewIp:
            return ui.NewIPText;
        case Field::NewSubNetMask:
            return ui.NewSubNetMaskText;
        case Field::NewDefaultGateway:
            break;
    }
    return ui.NewDefaultGatewayText;
}

void MainWindow::value(Field field, const QString& text) {
    box(field)->setText(text);
}

void MainWindow::mark(Field field, Colour colour) {
    QLineEdit* edit = box(field);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, colourOf(colour));
    edit->setPalette(palette);
}

void MainWindow::warn(const QString& text) {
    m_showWarning(this, text);
}

void MainWindow::transferred(std::int64_t sent, std::int64_t total) {
    if (!m_showTransfer) {
        return;
    }
    const std::chrono::milliseconds now = m_clock.now();
    if (sent == 0) {
        m_transferStart = now;
    }
    QString text = QStringLiteral("%1 of %2 bytes").arg(sent).arg(total);
    const std::int64_t elapsed = (now - m_transferStart).count();
    if (sent > 0 && elapsed > 0) {
        const std::int64_t left = (total - sent) * elapsed / sent / 1000;
        text += QStringLiteral(", %1 left").arg(minutesText(left));
    }
    m_ui->Text9->setText(text);
}

void MainWindow::setBusy(bool busy) {
    m_busy = busy;
    for (QPushButton* button : {m_ui->btn_Start, m_ui->cmdDownloadRTUaddress, m_ui->ReadVersion,
                                m_ui->SaveIPAddress, m_ui->btn_Exit}) {
        button->setEnabled(!busy);
    }
    // Choosing a port mid-operation would close the port under it.
    for (QAction* item : {m_ui->mnuCom1, m_ui->mnuCom2, m_ui->mnuCom3, m_ui->mnuCom4}) {
        item->setEnabled(!busy);
    }
    // Every tool but the check reaches the port; all wait alike.
    for (QAction* item : m_tools->actions()) {
        item->setEnabled(!busy);
    }
}

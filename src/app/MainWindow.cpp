#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <algorithm>

#include "ApprovalView.h"
#include "InstructionDialogs.h"
#include "MessageBoxes.h"
#include "ToolsMenu.h"
#include "UpgradeFileBrowser.h"
#include "Version.h"
#include "history/Store.h"
#include "link/PortSelection.h"
#include "link/StoredSettings.h"
#include "operations/DeviceSession.h"
#include "operations/Jobs.h"
#include "operations/ReadCurrentSettings.h"
#include "operations/RecoveryFile.h"
#include "operations/UpgradeFirmware.h"
#include "ui_frmUpdateTool.h"

namespace {
// "1:05" for 65 seconds.
QString minutesText(std::int64_t seconds) {
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Read at every press, so an edited store counts from the next upgrade on; never written.
int storedBlockSize(const std::function<void(const QString&)>& warn) {
    const QVariant value = QSettings().value(upgrade::kBlockSizeSetting);
    if (!value.isValid()) {
        return upgrade::kOneFramePerRecord;
    }
    const QString text = value.toString();
    if (const std::optional<int> size = upgrade::parseBlockSize(text)) {
        return *size;
    }
    warn(QStringLiteral("Stored setting %1: %2 Each record is sent in a frame of its own.")
             .arg(upgrade::kBlockSizeSetting, upgrade::badBlockSize(text)));
    return upgrade::kOneFramePerRecord;
}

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

MainWindow::MainWindow(SerialPort& port, const Clock& clock, const Session& session,
                       LinkWorker::Runs runs, QWidget* parent)
    : QMainWindow(parent),
      m_ui(std::make_unique<Ui::frmUpdateTool>()),
      m_clock(clock),
      m_session(session),
      m_historyPath(session.historyPath.isEmpty() ? history::defaultPath() : session.historyPath),
      m_device(session.device),
      m_boxes(new MessageBoxes(this)),
      m_showWarning([this](QWidget*, const QString& text) { m_boxes->warn(text); }),
      m_showInformation([this](QWidget*, const QString& text) { m_boxes->inform(text); }),
      m_events(*this, this),
      m_worker(std::make_unique<LinkWorker>(
          port, clock, session.logPath, m_historyPath,
          [this](const QString& text) { m_events.warn(text); }, runs)),
      m_change(new ChangeReference(this)) {
    m_ui->setupUi(this);
    m_ui->Frame1->takeControls(m_ui->Drive1, m_ui->Dir1, m_ui->File1, m_ui->Text1);
    m_approval = new ApprovalView(m_ui->Text1, m_ui->lblApproval, this);
    connect(m_ui->Frame1, &UpgradeFileBrowser::problem, this, &MainWindow::warn);
    m_dialogs = new InstructionDialogs(this);
    applyLook();
    connectControls();
    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("mnuTools"));
    m_tools = new ToolsMenu(*this, tools);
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
    m_ui->ProgressBar1->setRange(0, int(upgrade::kProgressMaximum));
}

void MainWindow::connectControls() {
    auto& ui = *m_ui;
    // Each operation takes the boxes' texts as they are at the press; the boxes stay editable
    // while it runs, and an edit counts from the next press. The readout fills its boxes itself.
    connect(ui.btn_Start, &QPushButton::clicked, this, [this] {
        const int blockSize = storedBlockSize([this](const QString& t) { warn(t); });
        // What the line under the file says now, before the upgrade judges it again.
        m_approval->refresh();
        Job upgrade = jobs::upgrade(fileBrowser().path(), blockSize, {},
                                    {{}, approval::TrustedKeys::approvalRequired()});
        // The line under the file says what the warnings would.
        upgrade.warnings.clear();
        runOperation(std::move(upgrade));
    });
    connect(ui.ReadVersion, &QPushButton::clicked, this,
            [this] { runOperation(jobs::read(std::make_shared<Readout>())); });
    connect(ui.cmdDownloadRTUaddress, &QPushButton::clicked, this,
            [this] { runOperation(jobs::nodeAddress(m_ui->txtRTUaddress->text(), {})); });
    connect(ui.SaveIPAddress, &QPushButton::clicked, this, [this] {
        runOperation(jobs::ipAddress({m_ui->NewIPText->text(), m_ui->NewSubNetMaskText->text(),
                                      m_ui->NewDefaultGatewayText->text()},
                                     {}));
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
}

UpgradeFileBrowser& MainWindow::fileBrowser() const {
    return *m_ui->Frame1;
}

QString MainWindow::readoutMac() const {
    return m_ui->Text10->text();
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
                 QDir::toNativeSeparators(m_session.logPath),
                 QDir::toNativeSeparators(recoveryPath()),
                 QDir::toNativeSeparators(QSettings().fileName()));
    auto* box =
        new QMessageBox(QMessageBox::Information, kApplicationTitle, text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("frmAbout"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the paths can be copied
    box->open();
}

void MainWindow::startUp() {
    m_ui->Frame1->fillDrives();
    m_ui->Frame1->setFolder(QDir::currentPath());
    QCoreApplication::setApplicationName(kApplicationTitle);
    QSettings store;
    store.beginGroup(QStringLiteral("Properties"));
    StoredPort stored{storedText(store, QStringLiteral("Settings")),
                      storedText(store, QStringLiteral("CommPort")),
                      storedText(store, QStringLiteral("Handshaking"))};
    postJob([stored](DeviceSession& session) {
        session.startLog();
        if (applyStoredSettings(session.link(), stored)) {
            selectComPort(session.link(), 1);
        }
    });
    describePorts();
}

QString MainWindow::recoveryPath() const {
    return recovery::pathBesideLog(m_session.logPath, m_device);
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
    postJob([number](DeviceSession& session) { selectComPort(session.link(), number); });
}

void MainWindow::postJob(std::function<void(DeviceSession&)> job, std::function<void()> done) {
    ++m_pendingJobs;
    // Only a port job changes where the port leads; each one tells the window, so that the
    // window never has to ask.
    auto device = std::make_shared<QString>();
    m_worker->post(
        [job = std::move(job), device](DeviceSession& session) {
            job(session);
            *device = session.device();
        },
        [this, device, done = std::move(done)] {
            m_device = *device;
            if (done) {
                done();
            }
            if (--m_pendingJobs == 0) {
                emit settled();
            }
        });
}

void MainWindow::runOperation(Job job, std::function<void()> after) {
    if (m_busy) {
        return;
    }
    m_change->prepare(std::move(job), [this, after = std::move(after)](Job ready) {
        runJob(
            [ready = std::move(ready)](DeviceSession& session, OperationEvents& events) {
                session.run(events, DeviceSession::Port::AsSelected, ready);
            },
            after);
    });
}

void MainWindow::runJob(std::function<void(DeviceSession&, OperationEvents&)> job,
                        std::function<void()> after) {
    if (m_busy) {
        return;
    }
    setBusy(true);
    postJob([this, job = std::move(job)](DeviceSession& session) { job(session, m_events); },
            [this, after = std::move(after)] {
                if (after) {
                    after();
                }
                endBusy();
            });
}

void MainWindow::runOffline(const std::function<void()>& work) {
    if (m_busy) {
        return;
    }
    setBusy(true);
    work();
    endBusy();
}

void MainWindow::endBusy() {
    setBusy(false);
    emit operationFinished();
}

void MainWindow::exitProgram() {
    m_dialogs->closeAll();
    postJob([](DeviceSession& session) { session.port().close(); });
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
    const int next = std::clamp(int(std::lround(fraction * upgrade::kProgressMaximum)),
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

void MainWindow::lineTrouble(const QString& reason) {
    // Said after what the operation made of it.
    const QString shown = m_ui->Status_lbl->toolTip();
    failure(shown.isEmpty() ? reason : shown + QLatin1Char(' ') + reason);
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
    // Every tool that reaches the port waits; the check waits alike.
    for (QAction* item : m_tools->portItems()) {
        item->setEnabled(!busy);
    }
}

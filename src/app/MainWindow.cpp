#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>

#include "ApprovalView.h"
#include "InstructionDialogs.h"
#include "MessageBoxes.h"
#include "OperationPanel.h"
#include "OperationRunner.h"
#include "OutcomeLine.h"
#include "ToolsMenu.h"
#include "UpgradeFileBrowser.h"
#include "link/PortSelection.h"
#include "link/StoredSettings.h"
#include "operations/DeviceSession.h"
#include "operations/Jobs.h"
#include "operations/ReadCurrentSettings.h"
#include "operations/UpgradeFirmware.h"
#include "policy/MachinePolicy.h"
#include "ui_frmUpdateTool.h"

MainWindow::MainWindow(SerialPort& port, const Clock& clock, const Session& session,
                       LinkWorker::Runs runs, QWidget* parent)
    : QMainWindow(parent),
      m_ui(std::make_unique<Ui::frmUpdateTool>()),
      m_boxes(new MessageBoxes(this)) {
    m_ui->setupUi(this);
    m_ui->Frame1->takeControls(m_ui->Drive1, m_ui->Dir1, m_ui->File1, m_ui->Text1);
    applyLook();
    m_panel = std::make_unique<OperationPanel>(*m_ui, *this, clock, *m_boxes);
    m_runner = std::make_unique<OperationRunner>(port, clock, session, *m_panel, this, runs);
    connect(m_runner.get(), &OperationRunner::busyChanged, this, &MainWindow::setBusy);
    connect(m_runner.get(), &OperationRunner::operationFinished, this,
            &MainWindow::operationFinished);
    connect(m_runner.get(), &OperationRunner::settled, this, &MainWindow::settled);
    connect(m_runner.get(), &OperationRunner::operationEnded, this, &MainWindow::showOutcome);
    // Every job on the port may have changed where it leads.
    connect(m_runner.get(), &OperationRunner::settled, this, &MainWindow::showPort);
    m_approval = new ApprovalView(m_ui->Text1, m_ui->lblApproval, this);
    connect(m_ui->Frame1, &UpgradeFileBrowser::problem, this,
            [this](const QString& text) { m_panel->warn(text); });
    m_dialogs = new InstructionDialogs(this);
    connectControls();
    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("mnuTools"));
    m_tools = new ToolsMenu(*m_runner, *m_panel, fileBrowser(), *m_ui->Text10, tools);
    addHelpMenu();
    m_portLabel = new QLabel(menuBar());
    m_portLabel->setObjectName(QStringLiteral("Port_lbl"));
    m_portLabel->setContentsMargins(0, 0, 8, 0);
    menuBar()->setCornerWidget(m_portLabel, Qt::TopRightCorner);
    showPort();
}

MainWindow::~MainWindow() {
    // The runner first: its worker's last jobs end before the panel and the form go.
    m_runner.reset();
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
    // Room for an outcome of two lines, in whatever font the system gives.
    m_ui->Outcome_lbl->setMinimumHeight(2 * m_ui->Outcome_lbl->fontMetrics().lineSpacing() + 2);
    adjustSize();
    setFixedSize(sizeHint());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

void MainWindow::connectControls() {
    auto& ui = *m_ui;
    OperationRunner& runner = *m_runner;
    // Each operation takes the boxes' texts as they are at the press; the boxes stay editable
    // while it runs, and an edit counts from the next press. The readout fills its boxes itself.
    connect(ui.btn_Start, &QPushButton::clicked, this, [this] {
        const int blockSize =
            upgrade::storedBlockSize([this](const QString& text) { m_panel->warn(text); });
        // What the line under the file says now, before the upgrade judges it again.
        m_approval->refresh();
        Job upgrade = jobs::upgrade(fileBrowser().path(), blockSize, {});
        // The line under the file says what the warnings would.
        upgrade.warnings.clear();
        m_runner->runOperation(std::move(upgrade));
    });
    connect(ui.ReadVersion, &QPushButton::clicked, this,
            [&runner] { runner.runOperation(jobs::read(std::make_shared<Readout>())); });
    connect(ui.cmdDownloadRTUaddress, &QPushButton::clicked, this, [this, &runner] {
        runner.runOperation(jobs::nodeAddress(m_ui->txtRTUaddress->text(), {}));
    });
    connect(ui.SaveIPAddress, &QPushButton::clicked, this, [this, &runner] {
        runner.runOperation(
            jobs::ipAddress({m_ui->NewIPText->text(), m_ui->NewSubNetMaskText->text(),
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

bool MainWindow::isBusy() const {
    return m_runner->isBusy();
}

bool MainWindow::isSettled() const {
    return m_runner->isSettled();
}

QString MainWindow::recoveryPath() const {
    return m_runner->recoveryPath();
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
    const QString text = QStringLiteral(
                             "%1, version %2\n\nDiagnostic log: %3\nRecovery file: %4\nService "
                             "history: %5\nStored settings: %6\n\n%7")
                             .arg(kApplicationTitle, QString::fromLatin1(kProgramVersion),
                                  QDir::toNativeSeparators(m_runner->session().logPath),
                                  QDir::toNativeSeparators(recoveryPath()),
                                  QDir::toNativeSeparators(m_runner->session().historyPath),
                                  QDir::toNativeSeparators(QSettings().fileName()),
                                  policy::MachinePolicy::current().description());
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
    m_runner->postPortJob([stored = StoredPort::read()](DeviceSession& session) {
        session.startLog();
        if (stored.applyTo(session.link())) {
            selectComPort(session.link(), 1);
        }
    });
    describePorts();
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
    if (m_runner->isBusy()) {
        return;
    }
    m_runner->postPortJob(
        [number](DeviceSession& session) { selectComPort(session.link(), number); });
}

void MainWindow::exitProgram() {
    m_dialogs->closeAll();
    m_runner->postPortJob([](DeviceSession& session) { session.port().close(); });
    QCoreApplication::exit(0);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing mid-operation can leave an RTU erased.
    if (m_runner->isBusy()) {
        event->ignore();
        QApplication::beep();
        m_panel->warn(kCloseWaits);
        return;
    }
    m_dialogs->closeAll();
    event->accept();
    exitProgram();
}

void MainWindow::showOutcome(history::Operation operation, const DeviceSession::Outcome& outcome) {
    const Ended ended{operation,
                      outcome.complete,
                      outcome.rtu.mac,
                      outcome.rtu.main,
                      QDir::toNativeSeparators(m_runner->device()),
                      m_now()};
    m_ui->Outcome_lbl->setText(outcomeText(ended));
    m_panel->operationEnded(operation == history::Operation::Read, outcome.complete, ended.at);
}

void MainWindow::showPort() {
    const QString device = m_runner->device();
    m_portLabel->setText(device.isEmpty()
                             ? QString()
                             : QStringLiteral("Port: %1").arg(QDir::toNativeSeparators(device)));
}

void MainWindow::setBusy(bool busy) {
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

// window_upgrade_driver: the window's upgrade path without an operator, for upgrade_bench.
//
//     window_upgrade_driver --port DEVICE --log FILE UPGRADE-FILE
//
// Starts the main window on the real serial port, puts the file into Text1, clicks
// "START UPGRADE" and exits with 0 when Status_lbl reads "Complete" once the upgrade has ended,
// 1 otherwise.
// Run it with QT_QPA_PLATFORM=offscreen to keep it headless. Warnings go to standard error
// instead of message boxes, which would wait for a click that never comes.

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>

#include "MainWindow.h"
#include "link/PortMap.h"
#include "link/TtySerialPort_linux.h"
#include "operations/UpgradeFirmware.h"
#include "ui_frmUpdateTool.h"

namespace {
constexpr int kComplete = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

int usage() {
    std::fputs("Usage: window_upgrade_driver --port DEVICE --log FILE UPGRADE-FILE\n", stderr);
    return kUsageError;
}
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Stored settings of a real installation must neither steer nor see a benchmark.
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QApplication::setApplicationName(kApplicationTitle);

    QCommandLineParser parser;
    parser.addOptions(
        {QCommandLineOption(QStringLiteral("port"), QString(), QStringLiteral("DEVICE")),
         QCommandLineOption(QStringLiteral("log"), QString(), QStringLiteral("FILE"))});
    if (!parser.parse(QApplication::arguments()) || parser.positionalArguments().size() != 1) {
        return usage();
    }
    const QString device = parser.value(QStringLiteral("port"));
    const QString logPath = parser.value(QStringLiteral("log"));
    const QString upgradeFile = parser.positionalArguments().first();
    if (device.isEmpty() || logPath.isEmpty() || upgradeFile.isEmpty()) {
        return usage();
    }

    PortMap ports;
    ports.setDevice(1, device);
    TtySerialPort port(ports);
    SteadyClock clock;
    // The service history beside the log, as the benchmark's own.
    MainWindow window(
        port, clock,
        Session{device, logPath,
                QFileInfo(logPath).dir().filePath(QStringLiteral("ServiceHistory.sqlite"))});
    window.startUp();
    window.show();

    QObject::connect(&window, &MainWindow::operationFinished, &window, [&window] {
        const bool complete = window.form().Status_lbl->text() == upgrade::kComplete;
        // A warning waits in its box; the first says what went wrong.
        for (const QMessageBox* box :
             window.findChildren<QMessageBox*>(QStringLiteral("frmWarning"))) {
            if (box->isVisible()) {
                std::fprintf(stderr, "warning: %s\n", qPrintable(box->text()));
            }
        }
        QApplication::exit(complete ? kComplete : kFailed);
    });
    // Clicked from the running event loop, as an operator's click would arrive.
    QTimer::singleShot(0, &window, [&window, &upgradeFile] {
        auto& form = window.form();
        form.Text1->setText(upgradeFile);
        form.btn_Start->click();
    });
    return QApplication::exec();
}

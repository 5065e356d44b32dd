#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "MainWindow.h"
#include "link/PortMap.h"
#include "link/QtSerialPort.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Brevantor"));
    QApplication::setApplicationName(kApplicationTitle);
    QApplication::setApplicationVersion(QStringLiteral("2.0"));

    QStringList args = QApplication::arguments();
    args.removeFirst();
    PortMap ports;
    QString error;
    QString logPath;
    if (!ports.takeOptions(args, &error)) {
        std::fprintf(stderr, "brevantor-update-tool: %s\n", qPrintable(error));
        return 2;
    }
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--log") && i + 1 < args.size()) {
            logPath = args[++i];
        } else if (args[i] == QLatin1String("--help") || args[i] == QLatin1String("-h")) {
            std::printf(
                "Usage: brevantor-update-tool [--com n=DEVICE]... [--log FILE]\n"
                "  --com n=DEVICE  the device that \"Com n\" (1 to 4) opens, e.g. "
                "--com 1=/dev/ttyUSB0\n"
                "  --log FILE      the diagnostic log (default: LogFile.txt in the program's "
                "folder,\n                  or in the per-user data folder when that is not "
                "writable)\n");
            return 0;
        } else {
            std::fprintf(stderr, "brevantor-update-tool: unknown argument \"%s\" (try --help)\n",
                         qPrintable(args[i]));
            return 2;
        }
    }

    QtSerialPort port(ports);
    SteadyClock clock;
    DiagnosticLog log(logPath.isEmpty() ? DiagnosticLog::defaultPath() : logPath);
    MainWindow window(port, clock, log);
    window.setPortMap(ports);
    window.startUp();
    window.show();
    return QApplication::exec();
}

/*
 * Starts the window with a real serial port and a diagnostic log, both set from the command line.
 * Help and version are answered first from the raw arguments; the rest is read after QApplication
 * has removed its own options. The port map takes its options first, and what remains may only be
 * "--log" with a value, or the program ends with status 2.
 */
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <cstdio>
#include <cstring>

#include "MainWindow.h"
#include "Version.h"
#include "link/PortMap.h"
#include "link/QtSerialPort.h"

namespace {
void printUsage() {
    std::printf(
        "Usage: brevantor-update-tool [--com n=DEVICE]... [--log FILE]\n"
        "  --com n=DEVICE  the device that \"Com n\" (1 to 4) opens, e.g. --com 1=/dev/ttyUSB0\n"
        "  --log FILE      the diagnostic log (default: LogFile.txt in the per-user data folder,\n"
        "                  or in the program's folder when run from its build folder)\n"
        "  --version       the tool's version\n");
}
}  // namespace

int main(int argc, char** argv) {
    // Answered before the application exists, which needs a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("brevantor-update-tool %s\n", kProgramVersion);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Brevantor"));
    QApplication::setApplicationName(kApplicationTitle);
    QApplication::setApplicationVersion(QString::fromLatin1(kProgramVersion));
    // The menu entry and the icon an installed copy finds in the icon theme.
    QGuiApplication::setDesktopFileName(QStringLiteral("brevantor-update-tool"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("brevantor-update-tool")));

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
        // A "--log" that comes last has no value and falls through to the unknown argument
        // message. The increment steps over the value, so it is not judged as an argument itself;
        // of several logs the last one counts.
        if (args[i] == QLatin1String("--log") && i + 1 < args.size()) {
            logPath = args[++i];
        } else {
            std::fprintf(stderr, "brevantor-update-tool: unknown argument \"%s\" (try --help)\n",
                         qPrintable(args[i]));
            return 2;
        }
    }

    // The window is given the port, the clock and the log, so all three are declared before it and
    // outlive it.
    QtSerialPort port(ports);
    SteadyClock clock;
    DiagnosticLog log(logPath.isEmpty() ? DiagnosticLog::defaultPath() : logPath);
    MainWindow window(port, clock, log);
    window.setPortMap(ports);
    window.startUp();
    window.show();
    return QApplication::exec();
}

/*
 * Starts the windowed program from its command line and hands control to Qt's event loop. The
 * arguments are parsed twice with one parser: first as typed, to answer help and version without a
 * display, then as QApplication leaves them, to judge the rest. The device map, the log path and
 * the session are built from the second parse and given to the window, which is started up before
 * the optional start folder is applied. A command line it cannot accept ends the program with
 * kUsageError before any port object is made.
 */
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <cstdio>

#include "FormFonts.h"
#include "MainWindow.h"
#include "UpgradeFileBrowser.h"
#include "Version.h"
#include "link/DiagnosticLog.h"
#include "link/PortFactory.h"
#include "link/PortMap.h"

namespace {
constexpr int kUsageError = 2;

QString usage() {
    return QStringLiteral(
               "Usage: %1 [--com n=DEVICE]... [--log FILE] [--folder DIR]\n"
               "  --com n=DEVICE  the device that \"Com n\" (1 to %2) opens, e.g. --com "
               "1=/dev/ttyUSB0\n"
               "  --log FILE      the diagnostic log (default: LogFile.txt in the per-user data "
               "folder,\n"
               "                  or in the program's folder when run from its build folder)\n"
               "  --folder DIR    the folder the file lists start in (default: the current one)\n"
               "  --version       the tool's version\n")
        .arg(QLatin1String(kWindowProgram))
        .arg(SerialPortBase::kHighestPortNumber);
}

void describe(QCommandLineParser& parser) {
    // With this mode a single dash before a word counts like two, so "-log" is the option "log"
    // and not the three switches l, o and g.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(
        {QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}),
         QCommandLineOption(QStringLiteral("version")),
         QCommandLineOption(QStringLiteral("com"), QString(), QStringLiteral("n=DEVICE")),
         QCommandLineOption(QStringLiteral("log"), QString(), QStringLiteral("FILE")),
         QCommandLineOption(QStringLiteral("folder"), QString(), QStringLiteral("DIR"))});
}

// The argument a failed parse stumbled on, as typed: an unknown option, a switch given a value,
// or else an option that wants a value and came last.
QString faultyArgument(const QCommandLineParser& parser, const QStringList& args) {
    const QStringList unknown = parser.unknownOptionNames();
    for (const QString& arg : args.mid(1)) {
        // Takes the bare option name, without its dashes and without any value: "--log=a=b"
        // becomes "log", since section keeps only what comes before the first equals sign.
        const QString name =
            arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1).section(QLatin1Char('='), 0, 0);
        const bool isSwitch = name == QLatin1String("h") || name == QLatin1String("help") ||
                              name == QLatin1String("version");
        if (arg.startsWith(QLatin1Char('-')) &&
            (unknown.contains(name) || (isSwitch && arg.contains(QLatin1Char('='))))) {
            return arg;
        }
    }
    // Reached when no argument was unknown and no switch was given a value, which leaves an option
    // at the end with nothing after it, such as a closing "--log".
    return args.last();
}

int usageError(const QString& text) {
    std::fprintf(stderr, "%s: %s\n", kWindowProgram, qPrintable(text));
    return kUsageError;
}
}  // namespace

int main(int argc, char** argv) {
    // Answered before the application exists, which needs a display. Qt's own options, such as
    // -platform, are still among the arguments here; they are judged once it exists.
    QCommandLineParser parser;
    describe(parser);
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    // The result is ignored on purpose: an option of Qt's own makes this parse fail, yet the names
    // the parser did recognise are still listed. They come in the order typed, so the first of
    // help and version is the one answered.
    parser.parse(args);
    for (const QString& name : parser.optionNames()) {
        if (name == QLatin1String("h") || name == QLatin1String("help")) {
            std::fputs(qPrintable(usage()), stdout);
            return 0;
        }
        if (name == QLatin1String("version")) {
            std::printf("%s %s\n", kWindowProgram, kProgramVersion);
            return 0;
        }
    }
    QApplication app(argc, argv);
    useFormFontFamilies();
    QApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QApplication::setApplicationName(kApplicationTitle);
    QApplication::setApplicationVersion(QString::fromLatin1(kProgramVersion));
    // The menu entry and the icon an installed copy finds in the icon theme.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kWindowProgram));
    QApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(kWindowProgram)));

    // QApplication has taken its own options out by now, so whatever this second parse does not
    // know is a real mistake. It replaces the results of the first one.
    args = QApplication::arguments();
    const bool parsed = parser.parse(args);
    if (!parsed && args.last() == QLatin1String("--com")) {
        return usageError(QStringLiteral("--com needs n=DEVICE"));
    }
    PortMap ports;
    QString error;
    // Device options are taken before stray arguments are reported, so a malformed "--com" value
    // gets the port map's own message even when something else is wrong too.
    for (const QString& value : parser.values(QStringLiteral("com"))) {
        if (!ports.takeOption(value, &error)) {
            return usageError(error);
        }
    }
    const QStringList stray = parser.positionalArguments();
    if (!parsed || !stray.isEmpty()) {
        return usageError(QStringLiteral("unknown argument \"%1\" (try --help)")
                              .arg(parsed ? stray.first() : faultyArgument(parser, args)));
    }
    Session session;
    session.device = ports.deviceFor(1);
    session.logPath = parser.value(QStringLiteral("log"));
    if (session.logPath.isEmpty()) {
        session.logPath = DiagnosticLog::defaultPath();
    }

    // The port and the clock are declared before the window that is given them, so they are
    // destroyed after it.
    const std::unique_ptr<SerialPort> port = makeSerialPort(ports);
    SteadyClock clock;
    MainWindow window(*port, clock, session);
    window.setPortMap(ports);
    window.startUp();
    // Applied after startUp so that the folder asked for has the last word. One that cannot be
    // read makes setFolder return early, with the lists as they were.
    if (parser.isSet(QStringLiteral("folder"))) {
        window.fileBrowser().setFolder(parser.value(QStringLiteral("folder")));
    }
    window.show();
    return QApplication::exec();
}

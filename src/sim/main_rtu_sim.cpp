// brevantor-rtu-sim: a simulated RTU on a pseudo-terminal, for demonstrations and end-to-end
// tests of the tool without the hardware.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <array>
#include <cstdio>
#include <optional>

#include "Version.h"
#include "rtu/RtuProtocol.h"
#include "sim/DemoFile.h"
#include "sim/RtuModel.h"

#include <sys/signalfd.h>
#include <unistd.h>
#include <csignal>

#include "sim/PtyHost_linux.h"

namespace {

// Exit statuses. kHelpAfterOptions promises the same numbers to users, so the two must change
// together.
constexpr int kBadOption = 2;
constexpr int kFailure = 1;

// Carries the complete message for the user from the parsing helpers up to main(), which prints it
// and ends with kBadOption. It does not derive from std::exception, so a handler for that type
// would not catch it.
struct BadOption {
    QString text;
};

template <std::size_t N>
std::array<std::uint8_t, N> parseBytes(const QString& option, const QString& value,
                                       const QString& separator, int base, const char* form) {
    const QStringList parts = value.split(separator);
    std::array<std::uint8_t, N> bytes{};
    // toUInt() by itself ignores spaces around a number, so the pattern insists on bare digits:
    // exactly two in hexadecimal, one to three in decimal.
    const QRegularExpression digits(base == 16 ? QStringLiteral("^[0-9A-Fa-f]{2}$")
                                               : QStringLiteral("^[0-9]{1,3}$"));
    bool ok = parts.size() == int(N);
    // Testing ok first keeps the loop from indexing parts that do not exist when the count is
    // wrong, and stops it at the first bad part.
    for (std::size_t i = 0; ok && i < N; ++i) {
        const unsigned number = parts[int(i)].toUInt(&ok, base);
        ok = ok && digits.match(parts[int(i)]).hasMatch() && number <= 255;
        // A number above 255 is cut to a byte here, but that array is never returned: ok is false
        // by then and the throw follows.
        bytes[i] = std::uint8_t(number);
    }
    if (!ok) {
        throw BadOption{
            QStringLiteral("--%1 takes %2, not \"%3\"").arg(option, QLatin1String(form), value)};
    }
    return bytes;
}

std::array<std::uint8_t, 4> parseAddress(const QString& option, const QString& value) {
    return parseBytes<4>(option, value, QStringLiteral("."), 10, "A.B.C.D with each part 0 to 255");
}

// Four hexadecimal digits, first byte first: "0138" is 01 then 38.
std::array<std::uint8_t, 2> parseWord(const QString& option, const QString& value) {
    // With exactly four hexadecimal digits assured here, neither conversion below can fail or
    // exceed a byte, which is why they pass no ok flag.
    if (!QRegularExpression(QStringLiteral("^[0-9A-Fa-f]{4}$")).match(value).hasMatch()) {
        throw BadOption{
            QStringLiteral("--%1 takes four hexadecimal digits such as 0138, not \"%2\"")
                .arg(option, value)};
    }
    return {std::uint8_t(value.left(2).toUInt(nullptr, 16)),
            std::uint8_t(value.mid(2).toUInt(nullptr, 16))};
}

// Both limits are themselves allowed. A number too large for an int fails in toInt() and gets the
// same message as one outside the limits.
int parseNumber(const QString& option, const QString& value, int lowest, int highest) {
    bool ok = false;
    const int number = value.toInt(&ok);
    if (!ok || number < lowest || number > highest) {
        // The user's text is filled in last. Put in earlier, a "%3" typed by the user would be
        // taken for a placeholder by the next arg().
        throw BadOption{QStringLiteral("--%1 takes a whole number from %2 to %3, not \"%4\"")
                            .arg(option)
                            .arg(lowest)
                            .arg(highest)
                            .arg(value)};
    }
    return number;
}

// Reads four consecutive bytes, lowest address first, in the same form as parseAddress() returns,
// so applyContent() can use either source for an address.
std::array<std::uint8_t, 4> fourBytesAt(const RtuModel& rtu, std::uint32_t address) {
    std::array<std::uint8_t, 4> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = rtu.byteAt(address + std::uint32_t(i));
    }
    return bytes;
}

// Serves both the help text and the message for a bad --fault. The list is written out by hand, so
// a new RtuFault has to be added here to be mentioned; None is left out because applyFaults()
// refuses it.
QStringList faultNames() {
    QStringList names;
    for (RtuFault fault : {RtuFault::NoReply, RtuFault::WrongFirstByte, RtuFault::Refusal,
                           RtuFault::LongReply, RtuFault::ShortReply, RtuFault::LateReply,
                           RtuFault::HeldBack, RtuFault::Slow, RtuFault::Double, RtuFault::Stray}) {
        names << QLatin1String(faultName(fault));
    }
    return names;
}

// Filled by setUp() from the options and owned by main(), so that it outlives the PtyHost that
// serve() builds from both members.
struct Setup {
    RtuModel rtu;
    PtyHostOptions host;
};

// After the options in --help, and so in the manual page made from it.
const char* const kHelpAfterOptions =
    "\n"
    "*Exit status*\n"
    "  0   served until SIGINT, SIGTERM or SIGHUP and saved the image, if any; --help,\n"
    "      --version, --write-demo-file done\n"
    "  1   no pseudo-terminal or signal watch could be had, the image could not be saved,\n"
    "      or the demo file could not be written\n"
    "  2   a bad option or value, or an image that cannot be read or written\n"
    "\n"
    "Files:\n"
    "  FILE of --image     the simulated RTU's flash, 256 KiB, read at start and written back;\n"
    "                      without --image nothing is kept\n"
    "  FILE of --write-demo-file\n"
    "                      a sound upgrade file for a first try\n"
    "\n"
    "Examples:\n"
    "Start it, then read its settings with the device path it prints first.\n"
    "\n"
    "  $ brevantor-rtu-sim &\n"
    "  $ brevantor-update --port /dev/pts/3 read\n"
    "\n"
    "An RTU that keeps its flash between runs and answers at the line's pace.\n"
    "\n"
    "  $ brevantor-rtu-sim --image rtu.bin --pace 9600 --flash-latency 20\n"
    "\n"
    "A demo upgrade file for it.\n"
    "\n"
    "  $ brevantor-rtu-sim --write-demo-file demo-0142.h86\n";

// Only declares the options; their values are checked later, in setUp() and the functions it
// calls. Those look options up by name, and a name that differs from the one declared here is
// noticed only at run time, by a warning from Qt.
void describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Serves a simulated RTU boot firmware on a pseudo-terminal of its own. The first line on\n"
        "stdout is the device path to open; it serves until SIGINT or SIGTERM."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("mac"), QStringLiteral("MAC address, such as 00:60:35:12:34:56."),
         QStringLiteral("xx:xx:xx:xx:xx:xx")},
        {QStringLiteral("ip"), QStringLiteral("IP address."), QStringLiteral("A.B.C.D")},
        {QStringLiteral("mask"), QStringLiteral("Subnet mask."), QStringLiteral("A.B.C.D")},
        {QStringLiteral("gateway"), QStringLiteral("Default gateway."), QStringLiteral("A.B.C.D")},
        {QStringLiteral("node"), QStringLiteral("Node address, 0 to 255, stored in both bytes."),
         QStringLiteral("N")},
        {QStringLiteral("main-version"),
         QStringLiteral("Main firmware version bytes, four hex digits such as 0138."),
         QStringLiteral("HHHH")},
        {QStringLiteral("kernel-version"), QStringLiteral("Kernel version bytes, four hex digits."),
         QStringLiteral("HHHH")},
        {QStringLiteral("base-type"),
         QStringLiteral("Base type bytes: 0100 for an 8-slot base, FFFF for a 4-slot base."),
         QStringLiteral("HHHH")},
        {QStringLiteral("image"),
         QStringLiteral("Flash image (256 KiB) loaded at start when it exists, then the content "
                        "options given are applied on top; saved after erases and writes (at "
                        "most once a second) and at exit."),
         QStringLiteral("FILE")},
        {QStringLiteral("fault"),
         QStringLiteral("Fault for request K (counting valid frames from 1); repeatable. KIND is "
                        "one of: %1. late: the reply is held back and sent just ahead of the "
                        "next request's reply; slow:MS: the reply comes MS ms late; double: the "
                        "reply is sent twice, back to back; stray: one stray byte comes just "
                        "ahead of the reply.")
             .arg(faultNames().join(QStringLiteral(", "))),
         QStringLiteral("K=KIND")},
        {QStringLiteral("silent-from"),
         QStringLiteral("From request N on nothing is carried out nor answered; 0: never."),
         QStringLiteral("N")},
        {QStringLiteral("mute"),
         QStringLiteral("Never answer: every request is lost, as on a line to nothing.")},
        {QStringLiteral("garble"),
         QStringLiteral("Answer every request with bytes that are not frames, as a device at "
                        "another line speed does: each reply byte arrives as two bytes.")},
        {QStringLiteral("pace"),
         QStringLiteral("Send replies at the byte rate of BAUD (10 bits a byte), after the "
                        "request's own time on the wire; 0 (default): at once."),
         QStringLiteral("BAUD")},
        {QStringLiteral("pace-spin"),
         QStringLiteral("With --pace: poll the last US microseconds before each byte is due "
                        "instead of sleeping, for bytes on time to the microsecond (default "
                        "100); 0 sleeps all the way, as a machine left to idle does."),
         QStringLiteral("US")},
        {QStringLiteral("flash-latency"),
         QStringLiteral("Extra delay before the reply to an erase or a write (default 0)."),
         QStringLiteral("MS")},
        {QStringLiteral("adapter-latency"),
         QStringLiteral("Deliver replies as a USB serial adapter with a latency timer of MS ms "
                        "does: bytes are held until the timer runs out (it restarts at every "
                        "delivery and runs on while nothing is held) or 62 of them have "
                        "gathered, then written at once; 0 (default): as they come."),
         QStringLiteral("MS")},
        {QStringLiteral("close-after"),
         QStringLiteral("Port loss: once the reply to request N is out, the device disappears "
                        "like a pulled USB adapter as soon as the client sends anything more; "
                        "that next request is lost with it."),
         QStringLiteral("N")},
        {QStringLiteral("reappear-after"),
         QStringLiteral("With --close-after: a new device appears MS milliseconds after the loss "
                        "(default: never). A pseudo-terminal cannot get its old path back, so the "
                        "new path is printed as a line \"reappeared PATH\" and a client must be "
                        "pointed at it."),
         QStringLiteral("MS")},
        {QStringLiteral("write-demo-file"),
         QStringLiteral("Write a sound upgrade file for the demo (version 01.42, 4 KiB of data at "
                        "the start of the upgrade region) to FILE and end, serving nothing."),
         QStringLiteral("FILE")},
    });
}

// Puts the content options on top of what the model already holds. Each one is tested with isSet()
// first, so an option left out leaves the loaded value alone instead of resetting it.
void applyContent(const QCommandLineParser& parser, RtuModel& rtu) {
    auto has = [&parser](const char* name) { return parser.isSet(QLatin1String(name)); };
    auto value = [&parser](const char* name) { return parser.value(QLatin1String(name)); };
    if (has("mac")) {
        rtu.setMacAddress(parseBytes<6>(QStringLiteral("mac"), value("mac"), QStringLiteral(":"),
                                        16,
                                        "six hexadecimal byte pairs such as 00:60:35:12:34:56"));
    }
    if (has("ip") || has("mask") || has("gateway")) {
        const auto ip = has("ip") ? parseAddress(QStringLiteral("ip"), value("ip"))
                                  : fourBytesAt(rtu, rtu::kIpAddress);
        const auto mask = has("mask") ? parseAddress(QStringLiteral("mask"), value("mask"))
                                      : fourBytesAt(rtu, rtu::kSubnetMask);
        const auto gateway = has("gateway")
                                 ? parseAddress(QStringLiteral("gateway"), value("gateway"))
                                 : fourBytesAt(rtu, rtu::kDefaultGateway);
        rtu.setNetwork(ip, mask, gateway);
    }
    if (has("node")) {
        // The limits of 0 and 255 make the cast to a byte lossless.
        rtu.setNodeAddress(
            std::uint8_t(parseNumber(QStringLiteral("node"), value("node"), 0, 255)));
    }
    if (has("main-version")) {
        const auto bytes = parseWord(QStringLiteral("main-version"), value("main-version"));
        rtu.setMainVersion(bytes[0], bytes[1]);
    }
    if (has("kernel-version")) {
        const auto bytes = parseWord(QStringLiteral("kernel-version"), value("kernel-version"));
        rtu.setKernelVersion(bytes[0], bytes[1]);
    }
    if (has("base-type")) {
        const auto bytes = parseWord(QStringLiteral("base-type"), value("base-type"));
        rtu.setBaseType(bytes[0], bytes[1]);
    }
}

// Turns each --fault entry into a request number and a fault, then sets the switches that hold for
// the whole run. "3=slow:250" gives request 3, RtuFault::Slow and a delay of 250 ms.
void applyFaults(const QCommandLineParser& parser, RtuModel& rtu) {
    for (const QString& entry : parser.values(QStringLiteral("fault"))) {
        // Without an equals sign this is -1, and left() and mid() then both return the whole
        // entry. That does no harm, since the check below refuses a negative position before
        // anything is stored.
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        bool ok = false;
        const int request = entry.left(equals).toInt(&ok);
        // "slow:MS" carries its delay.
        QString kind = entry.mid(equals + 1);
        int slowMs = 0;
        if (kind.startsWith(QLatin1String("slow:"))) {
            // This overwrites the outcome of reading the request number. Nothing is lost by it: a
            // number that could not be read is 0, which the test for request < 1 refuses.
            slowMs = kind.mid(5).toInt(&ok);
            ok = ok && slowMs > 0 && slowMs <= 60'000;
            kind = QStringLiteral("slow");
        } else if (kind == QLatin1String("slow")) {
            // A bare "slow" names no delay. It must be turned down here, because nothing further
            // down looks at slowMs.
            ok = false;
        }
        const auto fault = faultFromName(kind);
        // The test for an empty result comes before the one that dereferences it, so an unknown
        // kind ends in the message.
        if (equals < 0 || !ok || request < 1 || !fault || *fault == RtuFault::None) {
            throw BadOption{QStringLiteral("--fault takes K=KIND with K from 1 and KIND one of %1 "
                                           "(slow as slow:MS, MS from 1 to 60000), not \"%2\"")
                                .arg(faultNames().join(QStringLiteral(", ")), entry)};
        }
        rtu.faults().atRequest[request] = *fault;
        if (*fault == RtuFault::Slow) {
            rtu.faults().slowBy[request] = std::chrono::milliseconds(slowMs);
        }
    }
    rtu.faults().garble = parser.isSet(QStringLiteral("garble"));
    if (parser.isSet(QStringLiteral("silent-from"))) {
        rtu.faults().silentFrom =
            parseNumber(QStringLiteral("silent-from"), parser.value(QStringLiteral("silent-from")),
                        0, 1'000'000'000);
    }
    // Silence from request 1 on covers every request. Coming after --silent-from, this replaces
    // its value: --silent-from 5 together with --mute ends as 1.
    if (parser.isSet(QStringLiteral("mute"))) {
        rtu.faults().silentFrom = 1;
    }
}

// Throws BadOption for a value that cannot be used.
void setUp(const QCommandLineParser& parser, Setup& setup) {
    // The program takes options only, so a stray word is refused rather than ignored; it may be a
    // value whose option was mistyped.
    if (!parser.positionalArguments().isEmpty()) {
        throw BadOption{QStringLiteral("unexpected argument \"%1\"")
                            .arg(parser.positionalArguments().constFirst())};
    }
    const QString image = parser.value(QStringLiteral("image"));
    // Settled once, before anything is written, because it decides between two paths: an image
    // that exists is loaded now, a missing one is created after the options have been applied. A
    // missing file is therefore no error.
    const bool imageExists = !image.isEmpty() && QFileInfo::exists(image);
    QString error;
    // Loading has to come before applyContent(), or the image would overwrite the values given on
    // the command line.
    if (imageExists && !setup.rtu.loadImage(image, &error)) {
        throw BadOption{QStringLiteral("--image %1: %2").arg(image, error)};
    }
    applyContent(parser, setup.rtu);
    applyFaults(parser, setup.rtu);
    // A new image is written at once, so that a path that cannot take it is found now.
    if (!image.isEmpty() && !imageExists && !setup.rtu.saveImage(image, &error)) {
        throw BadOption{QStringLiteral("--image %1: %2").arg(image, error)};
    }
    // One day in milliseconds, 86,400,000, which still fits an int as parseNumber() needs.
    const int kLongest = 24 * 3600 * 1000;
    setup.host.imagePath = image;
    // Here and below a host option is assigned only when it was given, so that otherwise the
    // defaults of PtyHostOptions stay in force.
    if (parser.isSet(QStringLiteral("pace"))) {
        setup.host.paceBaud = parseNumber(QStringLiteral("pace"),
                                          parser.value(QStringLiteral("pace")), 0, 10'000'000);
    }
    if (parser.isSet(QStringLiteral("flash-latency"))) {
        setup.host.flashLatency = std::chrono::milliseconds(
            parseNumber(QStringLiteral("flash-latency"),
                        parser.value(QStringLiteral("flash-latency")), 0, kLongest));
    }
    if (parser.isSet(QStringLiteral("pace-spin"))) {
        // This one is in microseconds, unlike the other delays: the highest value, 10,000, is 10
        // ms.
        setup.host.pacingSpin = std::chrono::microseconds(parseNumber(
            QStringLiteral("pace-spin"), parser.value(QStringLiteral("pace-spin")), 0, 10'000));
    }
    if (parser.isSet(QStringLiteral("adapter-latency"))) {
        setup.host.adapterLatency = std::chrono::milliseconds(
            parseNumber(QStringLiteral("adapter-latency"),
                        parser.value(QStringLiteral("adapter-latency")), 0, 60'000));
    }
    if (parser.isSet(QStringLiteral("close-after"))) {
        // The lowest value is 1, as requests are counted from 1. To have no loss at all the option
        // is left out; there is no 0 for never as with --silent-from.
        setup.host.closeAfter =
            parseNumber(QStringLiteral("close-after"), parser.value(QStringLiteral("close-after")),
                        1, 1'000'000'000);
    }
    if (parser.isSet(QStringLiteral("reappear-after"))) {
        // A new device can only follow a loss, so the option alone is reported instead of being
        // ignored without a word.
        if (!parser.isSet(QStringLiteral("close-after"))) {
            throw BadOption{QStringLiteral("--reappear-after needs --close-after")};
        }
        setup.host.reappearAfter = std::chrono::milliseconds(
            parseNumber(QStringLiteral("reappear-after"),
                        parser.value(QStringLiteral("reappear-after")), 0, kLongest));
    }
}

// Messages go to stderr, which leaves stdout to the device paths that a script may be reading. The
// bytes behind qPrintable() are a temporary that lives until the end of the statement, long enough
// for fputs().
void printError(const QString& text) {
    std::fputs(qPrintable(QStringLiteral("%1: %2\n").arg(QLatin1String(kSimulatorProgram), text)),
               stderr);
}

// The flush matters when stdout is a pipe or a file: the line would otherwise sit in the buffer
// while the simulator goes on serving, and a script waiting for the device path would get nothing.
void printLine(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// Opens the pseudo-terminal, announces its path, stays in run() while serving and then saves the
// image. The result is 0 only if both serving and saving went well.
int serve(Setup& setup) {
    // Signals arrive as a readable descriptor, so the serving loop sleeps in one poll.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // By default, writing to a pipe whose reader has gone ends the process, which would skip
    // saving the image. Ignored, the signal leaves only a failed write.
    std::signal(SIGPIPE, SIG_IGN);
    // The signals must be blocked before they are read through signalfd(); otherwise their default
    // action would end the process before the loop saw them. If either call fails the result is
    // -1, handled once below.
    const int stopFd = sigprocmask(SIG_BLOCK, &stopSignals, nullptr) == 0
                           ? signalfd(-1, &stopSignals, SFD_CLOEXEC)
                           : -1;
    if (stopFd < 0) {
        printError(QStringLiteral("cannot watch for signals"));
        return kFailure;
    }
    PtyHost host(setup.rtu, setup.host, printLine);
    QString error;
    if (!host.open(&error)) {
        printError(error);
        return kFailure;
    }
    // The path is known only after open(), and it has to be out before run(), which does not
    // return until serving ends.
    printLine(host.devicePath());
    const bool served = host.run(stopFd, &error);
    ::close(stopFd);
    if (!served) {
        printError(error);
    }
    QString saveError;
    // Done even when run() has failed, so that what clients wrote to the flash up to then is kept.
    // The earlier failure still decides the exit status.
    if (!host.saveImage(&saveError)) {
        printError(saveError);
        return kFailure;
    }
    return served ? 0 : kFailure;
}

}  // namespace

// Options that end the program are dealt with first, in the order help, version, demo file; only
// then are the remaining values checked and the serving started.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kSimulatorProgram));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kProgramVersion));

    QCommandLineParser parser;
    describe(parser);
    // parse() reports an error back, where process() would end the program itself with status 1.
    // That keeps kBadOption as the status for a bad option.
    if (!parser.parse(QCoreApplication::arguments())) {
        printError(parser.errorText());
        return kBadOption;
    }
    // --help-all is Qt's own, and a program without Qt options of its own has the same help.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(parser.helpText() + QLatin1String(kHelpAfterOptions)), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        // showVersion() prints and exits the process, so control does not come back here.
        parser.showVersion();
    }
    // Comes before setUp(), so the demo file is written without checking the other options' values
    // or touching an image.
    if (parser.isSet(QStringLiteral("write-demo-file"))) {
        const QString path = parser.value(QStringLiteral("write-demo-file"));
        QString error;
        if (!demo::writeUpgradeFile(path, &error)) {
            printError(QStringLiteral("--write-demo-file %1: %2").arg(path, error));
            return kFailure;
        }
        return 0;
    }
    Setup setup;
    // The try block covers setUp() alone, the one place where BadOption is thrown; serve() reports
    // its failures through its return value.
    try {
        setUp(parser, setup);
    } catch (const BadOption& bad) {
        printError(bad.text);
        return kBadOption;
    }
    return serve(setup);
}

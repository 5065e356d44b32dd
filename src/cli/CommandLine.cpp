#include "cli/CommandLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <optional>
#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "cli/BackupCommand.h"
#include "cli/ConsolePanel.h"
#include "cli/DeviceLog.h"
#include "cli/OfflineCommands.h"
#include "cli/ReadoutJson.h"
#include "link/Link.h"
#include "link/PortMap.h"
#include "link/PortSelection.h"
#include "link/QtSerialPort.h"
#include "operations/IpAddressDownload.h"
#include "operations/NodeAddressDownload.h"
#include "operations/ReadCurrentSettings.h"
#include "operations/RestoreConfiguration.h"
#include "operations/UpgradeFirmware.h"
#include "operations/VerifyFirmware.h"

namespace {
constexpr int kComplete = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

const char* const kUsage =
    "Usage: brevantor-update [--port DEVICE] [--log FILE] [--block-size N] COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  read [--json]               read the RTU's current settings; --json prints them as one\n"
    "                              JSON object (status lines then go to standard error)\n"
    "  upgrade [--if-different] FILE\n"
    "                              upgrade the RTU's main firmware from an *.h86 file; with\n"
    "                              --if-different only when verify finds the RTU Different\n"
    "  verify FILE                 check the file, then ask the RTU, without erasing or writing,\n"
    "                              whether it holds that file: its version and region sum\n"
    "                              (\"Verified\" exit 0, \"Different\" or failure exit 1)\n"
    "  node-address ADDRESS        download a base node address (100 to 255)\n"
    "  ip-address IP MASK GATEWAY  download IP address, subnet mask and default gateway\n"
    "  restore-config [--from FILE] [--line N] [--force]\n"
    "                              write a configuration saved in the recovery file back to the\n"
    "                              RTU (default: the last line of the recovery file beside the\n"
    "                              log, ConfigRecovery-DEVICE.txt beside the default log);\n"
    "                              refused when the RTU holds another, non-erased MAC address\n"
    "                              unless --force is given\n"
    "  backup [--range FIRST-LAST] FILE\n"
    "                              read the RTU's upgrade region (default 0x008000-0x03FFFB,\n"
    "                              about 37 minutes) word by word, each word read twice alike,\n"
    "                              and write it with the RTU's version as an upgrade file\n"
    "  check [--json] FILE         check an *.h86 file and summarize it; opens no port\n"
    "  ports                       list the serial devices the system knows (path, description,\n"
    "                              manufacturer, USB vendor:product, serial number) and the\n"
    "                              device each of Com 1 to Com 4 opens today; opens no port.\n"
    "                              Pseudo-terminals (/dev/pts/N) are not listed, as the system\n"
    "                              does not report them; --port accepts them all the same\n"
    "\n"
    "Options:\n"
    "  --port DEVICE  serial device of the RTU (default: what Com 1 maps to)\n"
    "  --log FILE     diagnostic log, emptied at every run (default: LogFile-DEVICE.txt beside\n"
    "                 the window's LogFile.txt, e.g. LogFile-ttyUSB0.txt)\n"
    "  --block-size N upgrade: join records that follow one another into write frames of up to\n"
    "                 N data bytes (16 to 252), for an RTU whose boot firmware takes them\n"
    "                 (default: one frame per record)\n"
    "  --help         this text\n"
    "  --version      the tool's version\n"
    "\n"
    "Exit status: 0 when the operation ends with \"Complete\" (verify: \"Verified\"; check: a\n"
    "sound file; upgrade --if-different: also when no upgrade was needed), 1 when it fails, 2 for\n"
    "a usage error.\n";

struct Command {
    const char* name;
    int arguments;
};
constexpr Command kCommands[] = {{"read", 0},       {"upgrade", 1},         {"node-address", 1},
                                 {"ip-address", 3}, {"restore-config", -1}, {"check", -1},
                                 {"verify", 1},     {"ports", 0},           {"backup", -1}};

// The words after "check": FILE or --json FILE.
bool checkArgumentsValid(const QStringList& words) {
    return words.size() == 1 ? !words[0].startsWith(QLatin1String("--"))
                             : words.size() == 2 && words[0] == QLatin1String("--json");
}

struct RestoreOptions {
    QString from;
    int line = 0;  // 0: the last
    bool force = false;
};

std::optional<RestoreOptions> parseRestoreOptions(const QStringList& words, QString* error) {
    RestoreOptions options;
    for (int i = 0; i < words.size(); ++i) {
        if (words[i] == QLatin1String("--force")) {
            options.force = true;
        } else if ((words[i] == QLatin1String("--from") || words[i] == QLatin1String("--line")) &&
                   i + 1 < words.size()) {
            if (words[i] == QLatin1String("--from")) {
                options.from = words[++i];
                continue;
            }
            bool ok = false;
            options.line = words[++i].toInt(&ok);
            if (!ok || options.line < 1) {
                *error = QStringLiteral("--line takes a line number from 1");
                return std::nullopt;
            }
        } else {
            *error = QStringLiteral("restore-config does not take \"%1\"").arg(words[i]);
            return std::nullopt;
        }
    }
    return options;
}

QStringList recoveryLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll())
        .split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
}

// The command line records into a file of its own device, the window into ConfigRecovery.txt
// beside it; a download that failed in the window is restored from here all the same. Of the
// two, the one whose last line is the newer (lines start with their ISO date and time).
QString newerRecoveryFile(const QString& deviceFile) {
    const QString windowFile =
        QFileInfo(deviceFile).dir().filePath(QString::fromLatin1(config::kRecoveryFileName));
    const QStringList deviceLines = recoveryLines(deviceFile);
    const QString deviceLast = deviceLines.isEmpty() ? QString() : deviceLines.last();
    const QStringList windowLines = recoveryLines(windowFile);
    if (windowFile == deviceFile || windowLines.isEmpty()) {
        return deviceFile;
    }
    return deviceLast.isEmpty() || windowLines.last() > deviceLast ? windowFile : deviceFile;
}

// The chosen line of the recovery file as a configuration, or a warning.
std::optional<config::Configuration> savedConfiguration(const RestoreOptions& options,
                                                        const QString& defaultFile,
                                                        QString* error) {
    const QString path = !options.from.isEmpty() ? options.from
                         : options.line == 0     ? newerRecoveryFile(defaultFile)
                                                 : defaultFile;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("The recovery file %1 cannot be read: %2")
                     .arg(QDir::toNativeSeparators(path), file.errorString());
        return std::nullopt;
    }
    const QStringList lines =
        QString::fromUtf8(file.readAll())
            .split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
    const int number = options.line == 0 ? int(lines.size()) : options.line;
    if (number < 1 || number > lines.size()) {
        *error = QStringLiteral("The recovery file %1 has %2 line(s); there is no line %3.")
                     .arg(QDir::toNativeSeparators(path))
                     .arg(lines.size())
                     .arg(number);
        return std::nullopt;
    }
    QString problem;
    auto configuration = config::parseRecoveryLine(lines[number - 1], &problem);
    if (!configuration) {
        *error = QStringLiteral("Line %1 of %2: %3")
                     .arg(number)
                     .arg(QDir::toNativeSeparators(path), problem);
    }
    return configuration;
}

int usageError(std::FILE* err, const QString& text) {
    std::fprintf(err, "brevantor-update: %s\n\n%s", text.toUtf8().constData(), kUsage);
    return kUsageError;
}

// A command's own switch, first after its name.
bool takeSwitch(const QString& name, const char* command, const char* option, QStringList& rest) {
    if (name != QLatin1String(command) || rest.isEmpty() || rest[0] != QLatin1String(option)) {
        return false;
    }
    rest.removeFirst();
    return true;
}

// Upgrades only an RTU that verify finds Different; one that answers nothing is left alone.
bool upgradeIfDifferent(Link& link, ConsolePanel& panel, std::FILE* out, const QString& path,
                        int blockSize) {
    const verifying::Verdict verdict = VerifyFirmware(link, panel, path);
    const char* decision =
        verdict == verifying::Verdict::Verified    ? "the RTU holds this file already; no upgrade"
        : verdict == verifying::Verdict::Different ? "the RTU differs from the file; upgrading"
                                                   : "the RTU could not be verified; no upgrade";
    std::fprintf(out, "decision %s\n", decision);
    std::fflush(out);
    if (verdict == verifying::Verdict::Different) {
        return UpgradeFirmware(link, panel, path, blockSize);
    }
    return verdict == verifying::Verdict::Verified;
}

void printReadout(std::FILE* out, const Readout& readout) {
    const std::pair<std::optional<QString> Readout::*, const char*> boxes[] = {
        {&Readout::macAddress, "MAC Address"},
        {&Readout::kernelVersion, "Kernel Version"},
        {&Readout::mainVersion, "Main Version"},
        {&Readout::baseType, "Base Type"},
        {&Readout::currentIp, "IP Address"},
        {&Readout::subnetMask, "Sub Net Mask"},
        {&Readout::defaultGateway, "Default Gateway"},
        {&Readout::downloadedNodeAddress, "RTU Node Address (Downloaded)"},
    };
    for (const auto& [box, label] : boxes) {
        if (const std::optional<QString>& shown = readout.*box) {
            std::fprintf(out, "%s: %s\n", label, shown->toUtf8().constData());
        }
    }
    std::fflush(out);
}
}  // namespace

int runCommandLine(const QStringList& arguments, std::FILE* out, std::FILE* err) {
    QString device;
    QString logPath;
    int blockSize = upgrading::kOneFramePerRecord;
    QStringList rest;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(kUsage, out);
            return kComplete;
        }
        if (arg == QLatin1String("--version")) {
            std::fprintf(out, "brevantor-update %s\n",
                         QCoreApplication::applicationVersion().toUtf8().constData());
            return kComplete;
        }
        if (arg == QLatin1String("--port") || arg == QLatin1String("--log")) {
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
                return usageError(err, QStringLiteral("%1 needs a value").arg(arg));
            }
            (arg == QLatin1String("--port") ? device : logPath) = arguments[++i];
        } else if (arg == QLatin1String("--block-size")) {
            if (i + 1 >= arguments.size()) {
                return usageError(err, QStringLiteral("%1 needs a value").arg(arg));
            }
            const QString value = arguments[++i];
            const std::optional<int> size = upgrading::parseBlockSize(value);
            if (!size) {
                return usageError(
                    err, QStringLiteral("--block-size: ") + upgrading::badBlockSize(value));
            }
            blockSize = *size;
        } else if (arg.startsWith(QLatin1String("--")) && rest.isEmpty()) {
            return usageError(err, QStringLiteral("unknown option %1").arg(arg));
        } else {
            rest << arg;
        }
    }
    if (rest.isEmpty()) {
        return usageError(err, QStringLiteral("no command given"));
    }
    const QString name = rest.takeFirst();
    const Command* command = nullptr;
    for (const Command& c : kCommands) {
        if (name == QLatin1String(c.name)) {
            command = &c;
        }
    }
    if (!command) {
        return usageError(err, QStringLiteral("unknown command %1").arg(name));
    }
    if (name == QLatin1String("check")) {
        if (!checkArgumentsValid(rest)) {
            return usageError(err, QStringLiteral("check takes [--json] FILE"));
        }
        return runCheck(rest, out, err);
    }
    const bool ifDifferent = takeSwitch(name, "upgrade", "--if-different", rest);
    const bool json = takeSwitch(name, "read", "--json", rest);
    std::optional<BackupRequest> backup;
    if (name == QLatin1String("backup")) {
        QString error;
        backup = parseBackupArguments(rest, &error);
        if (!backup) {
            return usageError(err, error);
        }
    }
    std::optional<RestoreOptions> restoreOptions;
    if (command->arguments < 0 && !backup) {
        QString error;
        restoreOptions = parseRestoreOptions(rest, &error);
        if (!restoreOptions) {
            return usageError(err, error);
        }
    } else if (command->arguments >= 0 && rest.size() != command->arguments) {
        return usageError(
            err, QStringLiteral("%1 takes %2 argument(s)").arg(name).arg(command->arguments));
    }

    const bool terminal = isatty(fileno(err));
    // With --json standard output holds the one object; the status lines go with the warnings.
    ConsolePanel panel(json ? err : out, err, terminal);
    PortMap ports;
    if (!device.isEmpty()) {
        ports.setDevice(1, device);
    }
    if (name == QLatin1String("ports")) {
        return runPorts(ports, out);
    }
    QtSerialPort port(ports);
    SteadyClock clock;
    DiagnosticLog log(logPath.isEmpty() ? deviceLogPath(ports.deviceFor(1)) : logPath);
    Link link(
        port, clock, log, [] { QCoreApplication::processEvents(); },
        [&panel](const QString& text) { panel.warn(text); });
    log.startNew();

    if (!selectComPort(link, 1)) {
        if (json) {
            std::fputs(readoutJson(Readout{}).constData(), out);  // a script still gets one
        }
        return kFailed;
    }

    bool complete = false;
    if (name == QLatin1String("read")) {
        const Readout readout = ReadCurrentSettings(link, panel);
        complete = readout.complete;
        if (json) {
            std::fputs(readoutJson(readout).constData(), out);
        } else {
            printReadout(out, readout);
        }
    } else if (backup) {
        complete = BackupFirmware(link, panel, backup->path, backup->range);
    } else if (name == QLatin1String("verify")) {
        complete = VerifyFirmware(link, panel, rest[0]) == verifying::Verdict::Verified;
    } else if (name == QLatin1String("upgrade")) {
        complete = ifDifferent ? upgradeIfDifferent(link, panel, out, rest[0], blockSize)
                               : UpgradeFirmware(link, panel, rest[0], blockSize);
    } else if (name == QLatin1String("node-address")) {
        complete = DownloadNodeAddress(link, panel, rest[0]);
    } else if (restoreOptions) {
        QString error;
        const auto saved =
            savedConfiguration(*restoreOptions, config::recoveryFilePath(link), &error);
        if (!saved) {
            panel.warn(error);
            return kFailed;
        }
        complete = RestoreConfiguration(link, panel, *saved, restoreOptions->force);
    } else {
        complete = SaveIpAddress(link, panel, {rest[0], rest[1], rest[2]});
    }
    port.close();
    return complete ? kComplete : kFailed;
}

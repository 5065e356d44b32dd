#include "cli/CommandLine.h"

#include <QCoreApplication>
#include <unistd.h>

#include "cli/ConsolePanel.h"
#include "link/Link.h"
#include "link/PortMap.h"
#include "link/PortSelection.h"
#include "link/QtSerialPort.h"
#include "operations/IpAddressDownload.h"
#include "operations/NodeAddressDownload.h"
#include "operations/ReadCurrentSettings.h"
#include "operations/UpgradeFirmware.h"

namespace {
constexpr int kComplete = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

const char* const kUsage =
    "Usage: brevantor-update [--port DEVICE] [--log FILE] COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  read                        read the RTU's current settings\n"
    "  upgrade FILE                upgrade the RTU's main firmware from an *.h86 file\n"
    "  node-address ADDRESS        download a base node address (100 to 255)\n"
    "  ip-address IP MASK GATEWAY  download IP address, subnet mask and default gateway\n"
    "\n"
    "Options:\n"
    "  --port DEVICE  serial device of the RTU (default: what Com 1 maps to)\n"
    "  --log FILE     diagnostic log, emptied at every run (default: the window's LogFile.txt)\n"
    "  --help         this text\n"
    "  --version      the tool's version\n"
    "\n"
    "Exit status: 0 when the operation ends with \"Complete\", 1 when it fails, 2 for a usage "
    "error.\n";

struct Command {
    const char* name;
    int arguments;
};
constexpr Command kCommands[] = {
    {"read", 0}, {"upgrade", 1}, {"node-address", 1}, {"ip-address", 3}};

int usageError(std::FILE* err, const QString& text) {
    std::fprintf(err, "brevantor-update: %s\n\n%s", text.toUtf8().constData(), kUsage);
    return kUsageError;
}

void printReadout(std::FILE* out, const ConsolePanel& panel) {
    const std::pair<Field, const char*> boxes[] = {
        {Field::MacAddress, "MAC Address"},
        {Field::KernelVersion, "Kernel Version"},
        {Field::MainVersion, "Main Version"},
        {Field::BaseType, "Base Type"},
        {Field::CurrentIp, "IP Address"},
        {Field::CurrentSubNetMask, "Sub Net Mask"},
        {Field::CurrentDefaultGateway, "Default Gateway"},
        {Field::DownloadedNodeAddress, "RTU Node Address (Downloaded)"},
    };
    for (const auto& [field, label] : boxes) {
        if (panel.hasText(field)) {
            std::fprintf(out, "%s: %s\n", label, panel.text(field).toUtf8().constData());
        }
    }
    std::fflush(out);
}
}  // namespace

int runCommandLine(const QStringList& arguments, std::FILE* out, std::FILE* err) {
    QString device;
    QString logPath;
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
    if (rest.size() != command->arguments) {
        return usageError(err, QStringLiteral("%1 takes %2 argument(s)").arg(name).arg(command->arguments));
    }

    const bool terminal = isatty(fileno(err));
    ConsolePanel panel(out, err, terminal);
    PortMap ports;
    if (!device.isEmpty()) {
        ports.setDevice(1, device);
    }
    QtSerialPort port(ports);
    SteadyClock clock;
    DiagnosticLog log(logPath.isEmpty() ? DiagnosticLog::defaultPath() : logPath);
    log.setTroubleHandler([&panel](const QString& text) { panel.warn(text); });
    log.startNew();
    Link link(port, clock, log, [] { QCoreApplication::processEvents(); },
              [&panel](const QString& text) { panel.warn(text); });

    if (!selectComPort(port, 1, [&panel](const QString& text) { panel.warn(text); })) {
        return kFailed;
    }

    bool complete = false;
    if (name == QLatin1String("read")) {
        complete = ReadCurrentSettings(link, panel);
        printReadout(out, panel);
    } else if (name == QLatin1String("upgrade")) {
        panel.setText(Field::UpgradeFile, rest[0]);
        complete = UpgradeFirmware(link, panel);
    } else if (name == QLatin1String("node-address")) {
        panel.setText(Field::RtuAddress, rest[0]);
        complete = DownloadNodeAddress(link, panel);
    } else {
        panel.setText(Field::NewIp, rest[0]);
        panel.setText(Field::NewSubNetMask, rest[1]);
        panel.setText(Field::NewDefaultGateway, rest[2]);
        complete = SaveIpAddress(link, panel);
    }
    port.close();
    return complete ? kComplete : kFailed;
}

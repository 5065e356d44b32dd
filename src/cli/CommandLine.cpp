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

#include "Version.h"
#include "cli/BatchRun.h"
#include "cli/CommandLineOptions.h"
#include "cli/ConsoleEvents.h"
#include "cli/DeviceLog.h"
#include "cli/OfflineCommands.h"
#include "cli/ReadoutJson.h"
#include "link/Link.h"
#include "link/PortDiagnosis.h"
#include "link/PortFactory.h"
#include "link/PortMap.h"
#include "link/PortSelection.h"
#include "operations/Diagnose.h"
#include "operations/IpAddressDownload.h"
#include "operations/NodeAddressDownload.h"
#include "operations/ReadCurrentSettings.h"
#include "operations/RecoveryFile.h"
#include "operations/RestoreConfiguration.h"
#include "operations/UpgradeFirmware.h"
#include "operations/VerifyFirmware.h"

namespace {
constexpr int kComplete = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// The command line records into a file of its own device, the window into ConfigRecovery.txt
// beside it; a download that failed in the window is restored from here all the same. Of the
// two, the one whose last line is the newer (lines start with their ISO date and time).
QString newerRecoveryFile(const QString& deviceFile) {
    const QString windowFile =
        QFileInfo(deviceFile).dir().filePath(QString::fromLatin1(config::kRecoveryFileName));
    const QStringList deviceLines = recovery::readLines(deviceFile);
    const QString deviceLast = deviceLines.isEmpty() ? QString() : deviceLines.last();
    const QStringList windowLines = recovery::readLines(windowFile);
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
    std::fprintf(err, "%s: %s\n\n%s", kCommandLineProgram, text.toUtf8().constData(),
                 commandLineUsage().toUtf8().constData());
    return kUsageError;
}

// Upgrades only an RTU that verify finds Different; one that answers nothing is left alone.
bool upgradeIfDifferent(Link& link, ConsoleEvents& events, std::FILE* out, const QString& path,
                        int blockSize) {
    const verifying::Verdict verdict = VerifyFirmware(link, events, path);
    const char* decision =
        verdict == verifying::Verdict::Verified    ? "the RTU holds this file already; no upgrade"
        : verdict == verifying::Verdict::Different ? "the RTU differs from the file; upgrading"
                                                   : "the RTU could not be verified; no upgrade";
    std::fprintf(out, "decision %s\n", decision);
    std::fflush(out);
    if (verdict == verifying::Verdict::Different) {
        return UpgradeFirmware(link, events, path, blockSize);
    }
    return verdict == verifying::Verdict::Verified;
}

void printReadout(std::FILE* out, const Readout& readout) {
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
        if (const std::optional<QString> shown = readout::boxText(readout, field)) {
            std::fprintf(out, "%s: %s\n", label, shown->toUtf8().constData());
        }
    }
    std::fflush(out);
}

int runDiagnose(Link& link, SerialPort& port, bool json, std::FILE* out) {
    const QString device = port.deviceName();
    const diagnose::Diagnosis diagnosis = diagnose::run(link, device, port_diagnosis::probe(device),
                                                        [&port] { return port.adapterText(); });
    port.close();
    const QByteArray text =
        json ? diagnose::diagnosisJson(diagnosis) : diagnose::diagnosisText(diagnosis);
    std::fputs(text.constData(), out);
    std::fflush(out);
    return diagnosis.trouble == diagnose::Trouble::Ok ? kComplete : kFailed;
}
}  // namespace

int runCommandLine(const QStringList& arguments, std::FILE* out, std::FILE* err) {
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    switch (parsed.outcome) {
        case ParsedCommandLine::Outcome::Help:
            std::fputs(commandLineUsage().toUtf8().constData(), out);
            return kComplete;
        case ParsedCommandLine::Outcome::Version:
            std::fprintf(out, "%s %s\n", kCommandLineProgram, kProgramVersion);
            return kComplete;
        case ParsedCommandLine::Outcome::UsageError:
            return usageError(err, parsed.error);
        case ParsedCommandLine::Outcome::Run:
            break;
    }
    const CliRequest& request = parsed.request;
    if (request.command == CliCommand::Check) {
        return runCheck(request.file, request.json, out, err);
    }
    if (request.command == CliCommand::Batch) {
        return batch::runBatch({request.file, request.records, request.all, request.blockSize},
                               batch::systemBench(), out, err);
    }
    const bool json = request.json;

    const bool terminal = isatty(fileno(err));
    // With --json standard output holds the one object; the status lines go with the warnings.
    ConsoleEvents events(json ? err : out, err, terminal);
    if (request.command == CliCommand::Ports) {
        return runPorts(PortMap(), request.device, out);
    }
    const Session session = commandLineSession(request.device, request.logPath);
    const std::unique_ptr<SerialPort> port = makeSerialPort(session.device);
    SteadyClock clock;
    DiagnosticLog log(session.logPath);
    Link link(*port, clock, log, [&events](const QString& text) { events.warn(text); });
    link.setRecoveryPath(session.recoveryPath);
    log.startNew();

    if (request.command == CliCommand::Diagnose) {
        return runDiagnose(link, *port, json, out);
    }
    if (!openPort(link)) {
        if (json) {
            std::fputs(readoutJson(Readout{}).constData(), out);  // a script still gets one
        }
        return kFailed;
    }

    bool complete = false;
    switch (request.command) {
        case CliCommand::Read: {
            const Readout readout = ReadCurrentSettings(link, events);
            complete = readout.complete;
            if (json) {
                std::fputs(readoutJson(readout).constData(), out);
            } else {
                printReadout(out, readout);
            }
            break;
        }
        case CliCommand::Backup:
            complete = BackupFirmware(link, events, request.file, request.range);
            break;
        case CliCommand::Verify:
            complete = VerifyFirmware(link, events, request.file) == verifying::Verdict::Verified;
            break;
        case CliCommand::Upgrade:
            complete = request.ifDifferent
                           ? upgradeIfDifferent(link, events, out, request.file, request.blockSize)
                           : UpgradeFirmware(link, events, request.file, request.blockSize);
            break;
        case CliCommand::NodeAddress:
            complete = DownloadNodeAddress(link, events, request.nodeAddress);
            break;
        case CliCommand::RestoreConfig: {
            QString error;
            const auto saved = savedConfiguration(request.restore, session.recoveryPath, &error);
            if (!saved) {
                events.warn(error);
                return kFailed;
            }
            complete = RestoreConfiguration(link, events, *saved, request.restore.force);
            break;
        }
        case CliCommand::IpAddress:
            complete = SaveIpAddress(link, events,
                                     {request.ip, request.subNetMask, request.defaultGateway});
            break;
        case CliCommand::Check:
        case CliCommand::Ports:
        case CliCommand::Diagnose:
        case CliCommand::Batch:
            break;  // they have run above
    }
    // A line that gave no reply at all, or nothing but noise, is the likelier cause than the
    // RTU, whatever the operation made of it.
    const QString lineReason = port_diagnosis::lineTroubleReason(link);
    if (!complete && !lineReason.isEmpty()) {
        events.warn(lineReason);
    }
    port->close();
    return complete ? kComplete : kFailed;
}

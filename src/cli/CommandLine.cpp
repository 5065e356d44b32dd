#include "cli/CommandLine.h"

#include <QCoreApplication>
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
#include "cli/CommandLineSession.h"
#include "cli/ConsoleEvents.h"
#include "cli/OfflineCommands.h"
#include "cli/ReadoutJson.h"
#include "link/PortDiagnosis.h"
#include "link/PortFactory.h"
#include "link/PortMap.h"
#include "operations/DeviceSession.h"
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

int usageError(std::FILE* err, const QString& text) {
    std::fprintf(err, "%s: %s\n\n%s", kCommandLineProgram, text.toUtf8().constData(),
                 commandLineUsage().toUtf8().constData());
    return kUsageError;
}

using Port = DeviceSession::Port;

// Upgrades only an RTU that verify finds Different; one that answers nothing is left alone.
DeviceSession::Outcome upgradeIfDifferent(DeviceSession& device, ConsoleEvents& events,
                                          std::FILE* out, const QString& path, int blockSize) {
    std::optional<verifying::Verdict> verdict;
    const DeviceSession::Outcome verified =
        device.run(events, Port::OpenFirst, [&](const OperationContext& op) {
            verdict = VerifyFirmware(op, path);
            return verdict == verifying::Verdict::Verified;
        });
    if (!verdict) {
        return verified;  // the port did not open
    }
    const char* decision =
        verdict == verifying::Verdict::Verified    ? "the RTU holds this file already; no upgrade"
        : verdict == verifying::Verdict::Different ? "the RTU differs from the file; upgrading"
                                                   : "the RTU could not be verified; no upgrade";
    std::fprintf(out, "decision %s\n", decision);
    std::fflush(out);
    if (verdict != verifying::Verdict::Different) {
        return verified;
    }
    return device.run(events, Port::OpenFirst, [&](const OperationContext& op) {
        return UpgradeFirmware(op, path, blockSize);
    });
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

int runDiagnose(DeviceSession& session, ConsoleEvents& events, bool json, std::FILE* out) {
    const diagnose::Diagnosis diagnosis =
        diagnose::run(session, events, port_diagnosis::probe(session.device()));
    session.port().close();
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
    DeviceSession device(*port, clock, session.logPath,
                         [&events](const QString& text) { events.warn(text); });
    device.startLog();

    if (request.command == CliCommand::Diagnose) {
        return runDiagnose(device, events, json, out);
    }
    const auto run = [&](const std::function<bool(const OperationContext&)>& operation) {
        return device.run(events, Port::OpenFirst, operation);
    };
    DeviceSession::Outcome outcome;
    switch (request.command) {
        case CliCommand::Read: {
            Readout readout;
            outcome = run([&readout](const OperationContext& op) {
                readout = ReadCurrentSettings(op);
                return readout.complete;
            });
            // A script gets its one object whatever happened.
            if (json) {
                std::fputs(readoutJson(readout).constData(), out);
            } else {
                printReadout(out, readout);
            }
            break;
        }
        case CliCommand::Backup:
            outcome = run([&request](const OperationContext& op) {
                return BackupFirmware(op, request.file, request.range);
            });
            break;
        case CliCommand::Verify:
            outcome = run([&request](const OperationContext& op) {
                return VerifyFirmware(op, request.file) == verifying::Verdict::Verified;
            });
            break;
        case CliCommand::Upgrade:
            outcome = request.ifDifferent
                          ? upgradeIfDifferent(device, events, out, request.file, request.blockSize)
                          : run([&request](const OperationContext& op) {
                                return UpgradeFirmware(op, request.file, request.blockSize);
                            });
            break;
        case CliCommand::NodeAddress:
            outcome = run([&request](const OperationContext& op) {
                return DownloadNodeAddress(op, request.nodeAddress);
            });
            break;
        case CliCommand::RestoreConfig:
            outcome = run([&request, &events](const OperationContext& op) {
                QString error;
                const auto saved = recovery::chosen(request.restore.from, request.restore.line,
                                                    op.recoveryPath, op.device, &error);
                if (!saved) {
                    events.warn(error);
                    return false;
                }
                return RestoreConfiguration(op, *saved, request.restore.force);
            });
            break;
        case CliCommand::IpAddress:
            outcome = run([&request](const OperationContext& op) {
                return SaveIpAddress(op, {request.ip, request.subNetMask, request.defaultGateway});
            });
            break;
        case CliCommand::Check:
        case CliCommand::Ports:
        case CliCommand::Diagnose:
        case CliCommand::Batch:
            break;  // they have run above
    }
    // A line that gave no reply at all, or nothing but noise, is the likelier cause than the
    // RTU, whatever the operation made of it.
    if (!outcome.lineReason.isEmpty()) {
        events.warn(outcome.lineReason);
    }
    port->close();
    return outcome.complete ? kComplete : kFailed;
}

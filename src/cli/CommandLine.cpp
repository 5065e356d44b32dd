/*
 * Carries out one parsed command line and turns how it ended into the process's exit status.
 * Commands that need no session leave early: check and trust before the service history is
 * resolved, history, baseline and batch right after it, ports before a device is set up. The
 * others share one DeviceSession with a ConsoleEvents for its status lines and a Recorder for the
 * history. Apart from diagnose they hand it a Job, whose Outcome::complete decides between 0 and
 * 1. A readout or a verdict comes back through a shared pointer that the job fills and the caller
 * reads afterwards.
 */
#include "cli/CommandLine.h"

#include <QCoreApplication>
#include <QDir>
#include <memory>
#include <optional>

#include "Version.h"
#include "cli/BatchRun.h"
#include "cli/CommandLineOptions.h"
#include "cli/CommandLineSession.h"
#include "cli/ConsoleEvents.h"
#include "cli/HistoryCommands.h"
#include "cli/OfflineCommands.h"
#include "cli/ReadoutJson.h"
#include "cli/Utf8Console.h"
#include "history/Recorder.h"
#include "link/PortFactory.h"
#include "link/PortMap.h"
#include "operations/ConfigurationBlock.h"
#include "operations/DeviceSession.h"
#include "operations/Diagnose.h"
#include "operations/Jobs.h"
#include "operations/ReadCurrentSettings.h"
#include "operations/RecoveryFile.h"
#include "operations/VerifyFirmware.h"
#include "policy/MachinePolicy.h"

namespace {
// Batch returns its own three constants straight through runCommandLine. They carry the same
// numbers, 0, 1 and 2, so the two sets have to stay in step for a script to read both alike.
constexpr int kComplete = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// The fault comes first and the whole usage follows after a blank line. Both go to err, so a
// script reading standard output gets nothing from a mistyped command.
int usageError(std::FILE* err, const QString& text) {
    std::fprintf(err, "%s: %s\n\n%s", kCommandLineProgram, text.toUtf8().constData(),
                 commandLineUsage().toUtf8().constData());
    return kUsageError;
}

using Port = DeviceSession::Port;

// Plain upgrade and --if-different both build their job here, which gives them the same block
// size, work order and approval rule.
Job upgradeJob(const CliRequest& request, const jobs::UpgradeFile& file) {
    return jobs::upgrade(file, request.blockSize, request.change, request.requireApproval);
}

// The verify ahead of an upgrade --if-different: its "Different" is what the upgrade is for, not
// a failure, so it is held back from the red status lines for the caller to print as a finding.
class VerifyAhead final : public OperationEvents {
public:
    // Keeps a reference, so the events passed in must outlive this wrapper; upgradeIfDifferent
    // makes it on its stack for one verify run.
    explicit VerifyAhead(OperationEvents& to) : m_to(to) {}

    void stage(const QString& text, Colour colour) override {
        // The flag follows the latest status: a red Different is kept back, and any later status
        // clears the flag and is passed on. Text and colour must both match, so the same word in
        // another colour goes through.
        m_heldDifferent = text == verification::kDifferent && colour == Colour::Red;
        if (!m_heldDifferent) {
            m_to.stage(text, colour);
        }
    }
    // From here on each event is forwarded unchanged, so the verify's failures, warnings and
    // progress reach the operator as in a verify run by itself.
    void failure(const QString& reason) override { m_to.failure(reason); }
    void attempt(const QString& text) override { m_to.attempt(text); }
    void progress(double fraction) override { m_to.progress(fraction); }
    void value(Field field, const QString& text) override { m_to.value(field, text); }
    void mark(Field field, Colour colour) override { m_to.mark(field, colour); }
    void warn(const QString& text) override { m_to.warn(text); }
    void lineTrouble(const QString& reason) override { m_to.lineTrouble(reason); }
    void nextStep(const QString& text) override { m_to.nextStep(text); }
    void transferred(std::int64_t sent, std::int64_t total) override {
        m_to.transferred(sent, total);
    }

    // The held status, shown as it came: the verify did not end with its finding.
    void showHeld() {
        // Clearing the flag makes a second call print nothing.
        if (m_heldDifferent) {
            m_to.stage(verification::kDifferent, Colour::Red);
            m_heldDifferent = false;
        }
    }

private:
    OperationEvents& m_to;
    bool m_heldDifferent = false;
};

// Upgrades only an RTU that verify finds Different; one that answers nothing is left alone.
// Both jobs take the one file read.
DeviceSession::Outcome upgradeIfDifferent(DeviceSession& device, ConsoleEvents& events,
                                          std::FILE* out, const CliRequest& request,
                                          const jobs::UpgradeFile& file) {
    // Built before the verify even though it may go unused, because its refusal is known already
    // and decides whether the verify runs at all.
    Job upgrade = upgradeJob(request, file);
    if (!upgrade.refusal.isEmpty()) {
        // The upgrade's gate comes first: a refused file is refused before any frame, whatever
        // the RTU holds.
        return device.run(events, Port::OpenFirst, upgrade);
    }
    // Empty until the verify job sets it. Empty afterwards is a case of its own, apart from a
    // verdict that the RTU could not be verified, and is told apart below.
    const auto verdict = std::make_shared<std::optional<verification::Verdict>>();
    VerifyAhead verifying(events);
    const DeviceSession::Outcome verified =
        device.run(verifying, Port::OpenFirst, jobs::verify(file, verdict));
    // An empty optional compares unequal to Different, so a red status held back is shown in that
    // case too and does not get lost.
    if (*verdict != verification::Verdict::Different) {
        verifying.showHeld();
    }
    if (!*verdict) {
        return verified;  // the port did not open
    }
    if (*verdict == verification::Verdict::Different) {
        // Stands in for the red status that was held back, as a plain finding on out.
        std::fprintf(out, "verify %s\n", verification::kDifferent.toUtf8().constData());
    }
    // The empty verdict has returned above, so the last branch covers the verdicts other than
    // Verified and Different.
    const char* decision = *verdict == verification::Verdict::Verified
                               ? "the RTU holds this file already; no upgrade"
                           : *verdict == verification::Verdict::Different
                               ? "the RTU differs from the file; upgrading"
                               : "the RTU could not be verified; no upgrade";
    std::fprintf(out, "decision %s\n", decision);
    // Puts the decision out before the upgrade starts, even when out is a pipe and therefore fully
    // buffered.
    std::fflush(out);
    // Without an upgrade the verify's outcome stands for the whole command and sets its exit
    // status.
    if (*verdict != verification::Verdict::Different) {
        return verified;
    }
    upgrade.warnings.clear();  // the verify has said them
    return device.run(events, Port::OpenFirst, upgrade);
}

// The restore's line, chosen before anything is sent: one that is not there is a refusal.
struct Restore {
    // Empty when no recovery line could be chosen, in which case job is a refusal. Dereference it
    // only after job has completed.
    std::optional<recovery::Entry> saved;
    Job job;
};

// A failed choice still yields a job and no early exit, so the refusal passes through
// DeviceSession::run like any other end of a command.
Restore restoreJob(const CliRequest& request, const DeviceSession& device) {
    QString error;
    const auto saved = recovery::chosen(request.restore.from, request.restore.line,
                                        device.recoveryPath(), device.device(), &error);
    if (!saved) {
        // The refusal names the file that was searched: the one given with --from, or else the
        // device's own recovery file.
        return {saved, jobs::restoreRefused(request.restore.from.isEmpty() ? device.recoveryPath()
                                                                           : request.restore.from,
                                            request.restore.force, request.change, error)};
    }
    return {saved, jobs::restore(*saved, request.restore.force, request.change)};
}

// What a completed restore wrote, and the recovery line it came from.
void printRestored(std::FILE* out, const recovery::Entry& saved) {
    using config::Address;
    // These values come from the saved entry, not from reading the RTU back, so print them only
    // after a completed run.
    const config::Configuration& written = saved.configuration;
    const std::pair<const char*, QString> lines[] = {
        {"Restored from",
         QStringLiteral("%1:%2").arg(QDir::toNativeSeparators(saved.file)).arg(saved.line)},
        {"MAC Address", written.mac.text()},
        {"IP Address", config::addressIn(written.network, Address::Ip).text()},
        {"Sub Net Mask", config::addressIn(written.network, Address::SubnetMask).text()},
        {"Default Gateway", config::addressIn(written.network, Address::DefaultGateway).text()},
        {"RTU Node Address", config::nodeText(written.node)},
    };
    for (const auto& [label, text] : lines) {
        // The temporary from toUtf8 lives until the end of this statement, which keeps constData
        // valid for the whole fprintf call.
        std::fprintf(out, "%s: %s\n", label, text.toUtf8().constData());
    }
    std::fflush(out);
}

// Prints in the order of the table below. A field for which boxText gives nothing gets no line, so
// a read that broke off prints fewer lines and no empty labels.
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

// Works on the session's port directly without a Job, which is why it closes the port itself and
// derives the exit status from the trouble found.
int runDiagnose(DeviceSession& session, ConsoleEvents& events, bool json, std::FILE* out) {
    // The probe is an argument, so it is evaluated before diagnose::run begins and shows the
    // device as it was before the diagnosis touched it.
    const diagnose::Diagnosis diagnosis = diagnose::run(session, events, session.port().probe());
    session.port().close();
    const QByteArray text =
        json ? diagnose::diagnosisJson(diagnosis) : diagnose::diagnosisText(diagnosis);
    std::fputs(text.constData(), out);
    std::fflush(out);
    return diagnosis.trouble == diagnose::Trouble::Ok ? kComplete : kFailed;
}

// Tells Recorder::storeFor whether the command may change an RTU. Batch counts as a change because
// its job file has not been read yet at that point. A new command that writes to an RTU must be
// added here, since the default answers no.
bool changesRtu(CliCommand command) {
    switch (command) {
        case CliCommand::Upgrade:
        case CliCommand::NodeAddress:
        case CliCommand::IpAddress:
        case CliCommand::RestoreConfig:
        case CliCommand::Batch:
            return true;
        default:
            return false;
    }
}
}  // namespace

int runCommandLine(const QStringList& arguments, std::FILE* out, std::FILE* err) {
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    switch (parsed.outcome) {
        case ParsedCommandLine::Outcome::Help:
            std::fputs(commandLineUsage().toUtf8().constData(), out);
            return kComplete;
        case ParsedCommandLine::Outcome::Version:
            std::fprintf(out, "%s %s\n%s\n", kCommandLineProgram, kProgramVersion,
                         policy::MachinePolicy::current().description().toUtf8().constData());
            return kComplete;
        case ParsedCommandLine::Outcome::UsageError:
            return usageError(err, parsed.error);
        case ParsedCommandLine::Outcome::Run:
            break;
    }
    const CliRequest& request = parsed.request;
    // Runs before the history store is resolved, so a store that is refused does not stop a file
    // from being checked.
    if (request.command == CliCommand::Check) {
        return runCheck(request.file, request.json, request.approval, out, err);
    }
    if (request.command == CliCommand::Trust) {
        return runTrust(request, out, err);
    }
    // A refused store ends with 1 and not 2: the command line was well formed, but the command may
    // not run with this history.
    const history::Recorder::Choice store = history::Recorder::storeFor(
        request.historyPath, changesRtu(request.command), policy::MachinePolicy::current());
    if (!store.refusal.isEmpty()) {
        std::fprintf(err, "%s: %s\n", kCommandLineProgram, store.refusal.toUtf8().constData());
        return kFailed;
    }
    const QString historyPath = store.path;
    if (request.command == CliCommand::History) {
        return runHistory(historyPath, request.history, out, err);
    }
    if (request.command == CliCommand::Baseline) {
        return runBaseline(historyPath, request.history.form, out, err);
    }
    // The options are filled by position, so these values must keep the order of BatchOptions'
    // fields. Batch makes its own ports and logs through systemBench, hence the branch before the
    // single session below.
    if (request.command == CliCommand::Batch) {
        return batch::runBatch(
            {request.file, request.records, request.all, request.blockSize, historyPath,
             request.change, request.approval.sums, request.requireApproval},
            batch::systemBench(), out, err);
    }
    const bool json = request.json;

    const bool terminal = Utf8Console::isTerminal(err);
    // With --json standard output holds the one object; the status lines go with the warnings.
    ConsoleEvents events(json ? err : out, err, terminal);
    // Leaves before a port object is made or a log started, so listing devices does not disturb
    // the log of an earlier run.
    if (request.command == CliCommand::Ports) {
        return runPorts(PortMap(), request.device, out);
    }
    const Session session = commandLineSession(request.device, request.logPath);
    const std::unique_ptr<SerialPort> port = makeSerialPort(session.device);
    SteadyClock clock;
    history::Recorder recorder(historyPath, history::kCommandLine);
    // Declared after the port, clock, events and recorder it works with. Locals are destroyed in
    // reverse order, so these outlive it; the lambda refers to events and the recorder is passed
    // by address.
    DeviceSession device(
        *port, clock, session.logPath, [&events](const QString& text) { events.warn(text); },
        &recorder);
    // Comes before diagnose branches off, so a diagnosis is logged as the jobs are.
    device.startLog();

    if (request.command == CliCommand::Diagnose) {
        return runDiagnose(device, events, json, out);
    }
    const auto run = [&](const Job& job) { return device.run(events, Port::OpenFirst, job); };
    DeviceSession::Outcome outcome;
    switch (request.command) {
        case CliCommand::Read: {
            // Starts as an empty Readout, so either printer has something to work on when the job
            // fails early. The exit status still comes from the outcome.
            const auto readout = std::make_shared<Readout>();
            outcome = run(jobs::read(readout));
            // A script gets its one object whatever happened.
            if (json) {
                std::fputs(readoutJson(*readout).constData(), out);
            } else {
                printReadout(out, *readout);
            }
            break;
        }
        case CliCommand::Backup:
            outcome = run(jobs::backup(request.file, request.range));
            break;
        case CliCommand::Verify:
            // Nobody reads this verdict; the outcome alone sets the exit status.
            outcome = run(jobs::verify(request.file,
                                       std::make_shared<std::optional<verification::Verdict>>(),
                                       request.approval));
            break;
        case CliCommand::Upgrade: {
            const jobs::UpgradeFile file = jobs::loadUpgrade(request.file, request.approval);
            outcome = request.ifDifferent ? upgradeIfDifferent(device, events, out, request, file)
                                          : run(upgradeJob(request, file));
            break;
        }
        case CliCommand::NodeAddress:
            outcome = run(jobs::nodeAddress(request.nodeAddress, request.change));
            break;
        case CliCommand::RestoreConfig: {
            const Restore restore = restoreJob(request, device);
            outcome = run(restore.job);
            // A choice that failed gives a refused job, so a completed one implies that saved
            // holds an entry and may be dereferenced.
            if (outcome.complete) {
                printRestored(out, *restore.saved);
            }
            break;
        }
        case CliCommand::IpAddress:
            outcome = run(jobs::ipAddress({request.ip, request.subNetMask, request.defaultGateway},
                                          request.change));
            break;
        case CliCommand::Check:
        case CliCommand::Ports:
        case CliCommand::Diagnose:
        case CliCommand::Batch:
        case CliCommand::History:
        case CliCommand::Baseline:
        case CliCommand::Trust:
            break;  // they have run above
    }
    return outcome.complete ? kComplete : kFailed;
}

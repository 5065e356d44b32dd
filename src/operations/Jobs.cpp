/*
 * Builds a Job for each operation: the inputs for the record as JSON, and a closure that runs the
 * operation later with the session's context. Closures own copies or shared pointers of what they
 * need, so a job may outlive the arguments it was made from. Upgrade and verify first go through
 * loadUpgrade(), which reads and judges the file, and then judged(), which turns the verdict into
 * a refusal or a warning on the job. Results beyond success or failure come back through shared
 * pointers that the caller also holds.
 */
#include "operations/Jobs.h"

#include <QDir>
#include <QFileInfo>

#include "operations/Identification.h"
#include "operations/NodeAddressDownload.h"
#include "operations/RestoreConfiguration.h"
#include "operations/UpgradeFirmware.h"
#include "rtu/HexText.h"

namespace jobs {

namespace {
using history::Operation;

// Sets what all jobs have in common; approval, warnings and refusal keep their empty defaults
// until the caller fills them in.
Job made(Operation operation, QJsonObject inputs, const QString& change, Job::Work work) {
    Job job;
    job.operation = operation;
    job.inputs = std::move(inputs);
    job.change = change;
    job.work = std::move(work);
    return job;
}

QJsonObject configurationInputs(const config::Configuration& c) {
    using config::Address;
    return {
        {QStringLiteral("mac"), c.mac.text()},
        {QStringLiteral("ip"), config::addressIn(c.network, Address::Ip).text()},
        {QStringLiteral("mask"), config::addressIn(c.network, Address::SubnetMask).text()},
        {QStringLiteral("gateway"), config::addressIn(c.network, Address::DefaultGateway).text()},
        {QStringLiteral("node"), config::nodeText(c.node)}};
}
}  // namespace

FileFacts factsOf(const image::LoadedFile& file) {
    FileFacts facts;
    // An empty path stays empty and is not made absolute.
    facts.path = QDir::toNativeSeparators(
        file.path.isEmpty() ? file.path : QFileInfo(file.path).absoluteFilePath());
    // An unread file keeps size -1, by which fileInputs() knows to leave out size and hash. A file
    // that was read but is empty has size 0 and gets both.
    if (file.read) {
        facts.size = file.content.size();
        facts.sha256 = file.sha256;
        facts.version = file.version;
    }
    return facts;
}

UpgradeFile loadUpgrade(const QString& path, const approval::Sources& sources) {
    auto file = std::make_shared<const image::LoadedFile>(image::loadUpgradeFile(path));
    std::optional<approval::Verdict> verdict;
    // The verdict is made on the content already in memory, the same bytes the job later works
    // with, so a change on disk in between does not matter. Without a sound parse it stays absent,
    // and judged() then leaves the job alone.
    if (file->parsed.status == image::ParseStatus::Ok) {
        verdict = approval::judge(path, file->content, sources, approval::TrustedKeys::stored());
    }
    return {std::move(file), std::move(verdict)};
}

QJsonObject fileInputs(const FileFacts& facts) {
    QJsonObject file{{QStringLiteral("path"), facts.path}};
    // A missing file therefore gives just its path, and a readable one without a header version
    // gives path, size and hash.
    if (facts.size >= 0) {
        file.insert(QStringLiteral("size"), facts.size);
        file.insert(QStringLiteral("sha256"), facts.sha256);
    }
    if (!facts.version.isEmpty()) {
        file.insert(QStringLiteral("version"), facts.version);
    }
    return file;
}

Job read(std::shared_ptr<Readout> into) {
    // The closure shares `into` with the caller, so the readout can be shown after the job is
    // gone. What was found is noted even when the readout is incomplete and the job fails.
    return made(Operation::Read, {}, {}, [into](const OperationContext& op) {
        *into = ReadCurrentSettings(op);
        if (op.record) {
            op.record->noteRead(identification::readingsOf(*into));
        }
        return into->complete;
    });
}

namespace {
// The file's approval on the job's record, and what it makes of the job.
void judged(Job& job, const UpgradeFile& file, bool gates, bool approvalRequired) {
    // Without a verdict the job is neither refused nor warned about here; the operation itself
    // deals with the file when it runs.
    if (!file.approval) {
        return;
    }
    const approval::Verdict& verdict = *file.approval;
    job.approval = verdict.toJson();
    // `gates` is true for an upgrade and false for a verify, so a verify cannot be refused here. A
    // refused job gets no warning as well: the warning is for an unapproved file that goes on.
    job.refusal = gates ? approval::gateRefusal(verdict, {{}, approvalRequired}) : QString();
    if (job.refusal.isEmpty() && !verdict.approved()) {
        job.warnings << QStringLiteral("The upgrade file is %1.").arg(verdict.text());
    }
}

// Needs a loaded file behind the pointer; loadUpgrade() sets one even when the reading failed.
QJsonObject inputsOf(const UpgradeFile& file) {
    return {{QStringLiteral("file"), fileInputs(factsOf(*file.file))}};
}
}  // namespace

Job upgrade(const UpgradeFile& file, int blockSize, const QString& change, bool approvalRequired) {
    QJsonObject inputs = inputsOf(file);
    // The block size goes on the record only when it differs from one frame per record, so an
    // entry without "block_size" means that default.
    if (blockSize != upgrade::kOneFramePerRecord) {
        inputs.insert(QStringLiteral("block_size"), blockSize);
    }
    // The closure holds the shared file, not its path, which keeps the judged bytes alive and
    // unchanged until the upgrade runs.
    Job job = made(Operation::Upgrade, inputs, change,
                   [loaded = file.file, blockSize](const OperationContext& op) {
                       return UpgradeFirmware(op, *loaded, blockSize);
                   });
    judged(job, file, true, approvalRequired);
    return job;
}

Job upgrade(const QString& path, int blockSize, const QString& change, const approval::Gate& gate) {
    // The two halves of the gate part here: its sources serve the judging, its `required` flag the
    // refusal.
    return upgrade(loadUpgrade(path, gate.sources), blockSize, change, gate.required);
}

Job verify(const UpgradeFile& file, std::shared_ptr<std::optional<verification::Verdict>> into) {
    // The verdict is stored before success is decided, so the caller can tell why a verify did not
    // succeed. Until the work runs, `into` keeps its earlier value.
    Job job = made(Operation::Verify, inputsOf(file), {},
                   [loaded = file.file, into](const OperationContext& op) {
                       *into = VerifyFirmware(op, *loaded);
                       return *into == verification::Verdict::Verified;
                   });
    judged(job, file, false, false);
    return job;
}

Job verify(const QString& path, std::shared_ptr<std::optional<verification::Verdict>> into,
           const approval::Sources& sources) {
    return verify(loadUpgrade(path, sources), std::move(into));
}

// The text is recorded and passed on unparsed. A bad one such as "99" still makes a job, which
// then fails in DownloadNodeAddress() with the typed text on the record.
Job nodeAddress(const QString& typed, const QString& change) {
    return made(Operation::NodeAddress, {{QStringLiteral("node"), typed}}, change,
                [typed](const OperationContext& op) { return DownloadNodeAddress(op, typed); });
}

Job ipAddress(const ip_download::Typed& typed, const QString& change) {
    return made(Operation::IpAddress,
                {{QStringLiteral("ip"), typed.ip},
                 {QStringLiteral("mask"), typed.subnetMask},
                 {QStringLiteral("gateway"), typed.defaultGateway}},
                change, [typed](const OperationContext& op) { return SaveIpAddress(op, typed); });
}

namespace {
// "force" is written only when set, so its absence means false.
QJsonObject restoreInputs(const QString& from, bool force) {
    QJsonObject inputs{{QStringLiteral("from"), QDir::toNativeSeparators(from)}};
    if (force) {
        inputs.insert(QStringLiteral("force"), true);
    }
    return inputs;
}
}  // namespace

Job restore(const recovery::Entry& saved, bool force, const QString& change,
            std::shared_ptr<bool> otherRtu) {
    QJsonObject inputs =
        restoreInputs(QStringLiteral("%1:%2").arg(saved.file).arg(saved.line), force);
    inputs.insert(QStringLiteral("configuration"), configurationInputs(saved.configuration));
    // The configuration is copied into the closure, as `saved` need not live until the job runs.
    // `otherRtu` may be empty, and the operation then gets a null pointer.
    return made(Operation::Restore, inputs, change,
                [configuration = saved.configuration, force, otherRtu](const OperationContext& op) {
                    return RestoreConfiguration(op, configuration, force, otherRtu.get());
                });
}

// The work fails without touching the context, so even an empty `why` could not let this job send
// anything.
Job restoreRefused(const QString& from, bool force, const QString& change, const QString& why) {
    Job job = made(Operation::Restore, restoreInputs(from, force), change,
                   [](const OperationContext&) { return false; });
    job.refusal = why;
    return job;
}

// The record shows the path with native separators and the range as "first-last" in hexadecimal;
// the operation gets both as they were given.
Job backup(const QString& path, backup::Range range) {
    return made(
        Operation::Backup,
        {{QStringLiteral("file"), QDir::toNativeSeparators(path)},
         {QStringLiteral("range"),
          hex::address(range.first) + QLatin1Char('-') + hex::address(range.last)}},
        {}, [path, range](const OperationContext& op) { return BackupFirmware(op, path, range); });
}

}  // namespace jobs

#include "operations/Jobs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "image/UpgradeFile.h"
#include "operations/Identification.h"
#include "operations/NodeAddressDownload.h"
#include "operations/RestoreConfiguration.h"
#include "operations/UpgradeFirmware.h"
#include "rtu/HexText.h"

namespace jobs {

namespace {
using history::Operation;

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

FileFacts factsOf(const QString& path) {
    FileFacts facts;
    facts.path =
        QDir::toNativeSeparators(path.isEmpty() ? path : QFileInfo(path).absoluteFilePath());
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > image::kMaxFileSize) {
        return facts;
    }
    const QByteArray content = file.readAll();
    facts.size = content.size();
    facts.sha256 =
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    facts.version = image::headerVersion(content);
    return facts;
}

QJsonObject fileInputs(const FileFacts& facts) {
    QJsonObject file{{QStringLiteral("path"), facts.path}};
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
    return made(Operation::Read, {}, {}, [into](const OperationContext& op) {
        *into = ReadCurrentSettings(op);
        if (op.record) {
            op.record->noteRead(identification::readingsOf(*into));
        }
        return into->complete;
    });
}

namespace {
// The file's approval on the job's record, and what it makes of the job. A file that is not
// there, cannot be read or is no sound upgrade file is the operation's own to refuse, with its
// own words.
void judged(Job& job, const QString& path, const approval::Gate& gate, bool gates) {
    if (!QFileInfo(path).isFile() ||
        image::readUpgradeFile(path).status != image::ParseStatus::Ok) {
        return;
    }
    const approval::Verdict verdict =
        approval::judge(path, gate.sources, approval::TrustedKeys::stored());
    job.approval = verdict.toJson();
    job.refusal = gates ? approval::gateRefusal(verdict, gate) : QString();
    if (job.refusal.isEmpty() && !verdict.approved()) {
        job.warnings << QStringLiteral("The upgrade file is %1.").arg(verdict.text());
    }
}
}  // namespace

Job upgrade(const QString& path, int blockSize, const QString& change, const approval::Gate& gate) {
    QJsonObject inputs{{QStringLiteral("file"), fileInputs(factsOf(path))}};
    if (blockSize != upgrade::kOneFramePerRecord) {
        inputs.insert(QStringLiteral("block_size"), blockSize);
    }
    Job job =
        made(Operation::Upgrade, inputs, change, [path, blockSize](const OperationContext& op) {
            return UpgradeFirmware(op, path, blockSize);
        });
    judged(job, path, gate, true);
    return job;
}

Job verify(const QString& path, std::shared_ptr<std::optional<verification::Verdict>> into,
           const approval::Sources& sources) {
    Job job = made(Operation::Verify, {{QStringLiteral("file"), fileInputs(factsOf(path))}}, {},
                   [path, into](const OperationContext& op) {
                       *into = VerifyFirmware(op, path);
                       return *into == verification::Verdict::Verified;
                   });
    judged(job, path, {sources}, false);
    return job;
}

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
    return made(Operation::Restore, inputs, change,
                [configuration = saved.configuration, force, otherRtu](const OperationContext& op) {
                    return RestoreConfiguration(op, configuration, force, otherRtu.get());
                });
}

Job restoreRefused(const QString& from, bool force, const QString& change, const QString& why) {
    Job job = made(Operation::Restore, restoreInputs(from, force), change,
                   [](const OperationContext&) { return false; });
    job.refusal = why;
    return job;
}

Job backup(const QString& path, backup::Range range) {
    return made(
        Operation::Backup,
        {{QStringLiteral("file"), QDir::toNativeSeparators(path)},
         {QStringLiteral("range"),
          hex::address(range.first) + QLatin1Char('-') + hex::address(range.last)}},
        {}, [path, range](const OperationContext& op) { return BackupFirmware(op, path, range); });
}

}  // namespace jobs

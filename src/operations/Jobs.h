#pragma once

#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>

#include "approval/Approval.h"
#include "image/UpgradeFile.h"
#include "operations/BackupFirmware.h"
#include "operations/ConfigurationBlock.h"
#include "operations/IpAddressDownload.h"
#include "operations/Job.h"
#include "operations/ReadCurrentSettings.h"
#include "operations/RecoveryFile.h"
#include "operations/VerifyFirmware.h"

// Every operation as a job, made alike for each front end: its work and what the record keeps
// of its inputs. What an operation returns beyond complete or not lands where the front end
// asks.
namespace jobs {

// An upgrade file as the record names it: path, size, SHA-256 and the header's version.
struct FileFacts {
    QString path;
    qint64 size = -1;  // -1 when it cannot be read
    QString sha256;    // lower-case hexadecimal
    QString version;   // "01.42"; empty when the header names none
};
FileFacts factsOf(const image::LoadedFile& file);
QJsonObject fileInputs(const FileFacts& facts);

// An upgrade file as the upgrade and the verify take it: read once, when the job is made, and
// judged on those bytes. The record's hash, the approval and every frame come from this value.
struct UpgradeFile {
    std::shared_ptr<const image::LoadedFile> file;
    // For a sound file only: one that is not there, cannot be read or does not parse is the
    // operation's own to refuse, in its own words.
    std::optional<approval::Verdict> approval;
};
// Judged against the trusted keys stored now.
UpgradeFile loadUpgrade(const QString& path, const approval::Sources& sources = {});

Job read(std::shared_ptr<Readout> into);
// Refused before any frame when the file's approval is refused, or missing where required
// (`approvalRequired` or the stored setting); an unapproved file goes on with a warning.
Job upgrade(const UpgradeFile& file, int blockSize, const QString& change,
            bool approvalRequired = false);
// The same from the file at `path`, read now.
Job upgrade(const QString& path, int blockSize, const QString& change,
            const approval::Gate& gate = {});
// Never refused for its approval: verifying changes nothing. It warns of a file not approved.
Job verify(const UpgradeFile& file, std::shared_ptr<std::optional<verification::Verdict>> into);
Job verify(const QString& path, std::shared_ptr<std::optional<verification::Verdict>> into,
           const approval::Sources& sources = {});
Job nodeAddress(const QString& typed, const QString& change);
Job ipAddress(const ip_download::Typed& typed, const QString& change);
// The record names the file and line the saved entry stands at.
Job restore(const recovery::Entry& saved, bool force, const QString& change,
            std::shared_ptr<bool> otherRtu = {});
// A restore refused before any frame: no line at `from` to write back, as `why` says.
Job restoreRefused(const QString& from, bool force, const QString& change, const QString& why);
Job backup(const QString& path, backup::Range range);

}  // namespace jobs

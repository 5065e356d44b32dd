#pragma once

#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>

#include "approval/Approval.h"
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
FileFacts factsOf(const QString& path);
QJsonObject fileInputs(const FileFacts& facts);

Job read(std::shared_ptr<Readout> into);
// Refused before any frame when the file's approval is refused, or missing where required; an
// unapproved file goes on with a warning.
Job upgrade(const QString& path, int blockSize, const QString& change,
            const approval::Gate& gate = {});
// Never refused for its approval: verifying changes nothing. It warns of a file not approved.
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

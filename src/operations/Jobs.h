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

// Where an upgrade file's approval comes from, and whether the upgrade needs it.
struct Approval {
    approval::Sources sources;
    bool required = false;
};

Job read(std::shared_ptr<Readout> into);
// Refused before any frame when the file's approval is refused, or missing where required; an
// unapproved file goes on with a warning.
Job upgrade(const QString& path, int blockSize, const QString& change,
            const Approval& approval = {});
// Never refused for its approval: verifying changes nothing. It warns of a file not approved.
Job verify(const QString& path, std::shared_ptr<std::optional<verification::Verdict>> into,
           const approval::Sources& sources = {});
Job nodeAddress(const QString& typed, const QString& change);
Job ipAddress(const ip_download::Typed& typed, const QString& change);
// `from`: where the saved line stands, for the record.
Job restore(const config::Configuration& saved, bool force, const QString& from,
            const QString& change, std::shared_ptr<bool> otherRtu = {});
Job backup(const QString& path, backup::Range range);

}  // namespace jobs

#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "operations/OperationContext.h"
#include "rtu/RtuProtocol.h"

namespace backup {
inline const QString kReadingVersion = QStringLiteral("Reading Version");
inline const QString kReadingFlash = QStringLiteral("Reading Flash");
inline const QString kComplete = QStringLiteral("Complete");
inline const QString kBackupFailed = QStringLiteral("Backup Failed");

// A part of the upgrade region, whole words.
struct Range {
    std::uint32_t first = rtu::kUpgradeRegionFirst;
    std::uint32_t last = rtu::kUpgradeRegionLast;
};
// Empty when the range is one; otherwise why not.
QString rangeProblem(const Range& range);

QString wordNotRead(std::uint32_t address);
// Even with every word read twice, the RTU's region sum is not that of what was read.
inline const QString kSumDiffers =
    QStringLiteral("The flash read does not match the RTU's region sum; no file was written.");

// The label in a backup's header line: "BREVANTOR BACKUP 0140".
inline constexpr char kHeaderLabel[] = "BACKUP";
}  // namespace backup

// Reads the RTU's main firmware version (confirmed) and the range of its upgrade region and
// writes them to `path` as an upgrade file, or nothing. The words are read once each while the
// line is clean (RtuClient::readWords); the whole region is then proved by the RTU's region sum
// and read again with every word confirmed when the sum differs (without the region's size, it
// is read confirmed from the start). A range has no such proof. A word that cannot be read in
// rtu::rules::kFrameTries, or a sum the RTU still refuses after the confirmed reading, stops the
// backup before anything is written. Returns whether the file was written.
bool BackupFirmware(const OperationContext& op, const QString& path, backup::Range range = {});

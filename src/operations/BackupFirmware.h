#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "link/RtuProtocol.h"

class Link;
class OperationEvents;

namespace backing_up {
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

// The label in a backup's header line: "BREVANTOR BACKUP 0140".
inline constexpr char kHeaderLabel[] = "BACKUP";
}  // namespace backing_up

// Reads the RTU's main firmware version and the range of its upgrade region word by word, every
// word confirmed, and writes them to `path` as an upgrade file. A word that cannot be read in
// rtu::kFrameTries stops the backup before anything is written. Returns whether the file was
// written.
bool BackupFirmware(Link& link, OperationEvents& events, const QString& path,
                    backing_up::Range range = {});

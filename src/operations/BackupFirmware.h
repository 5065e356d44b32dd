#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "link/RtuProtocol.h"

class Link;
class Panel;

namespace backing_up {
inline const QString kReadingVersion = QStringLiteral("Reading Version");
inline const QString kReadingFlash = QStringLiteral("Reading Flash");
inline const QString kComplete = QStringLiteral("Complete");
inline const QString kBackupFailed = QStringLiteral("Backup Failed");
inline constexpr int kRecordBytes = 16;

// A part of the upgrade region, whole words.
struct Range {
    std::uint32_t first = rtu::kUpgradeRegionFirst;
    std::uint32_t last = rtu::kUpgradeRegionLast;
};
// Empty when the range is one; otherwise why not.
QString rangeProblem(const Range& range);

QString wordNotRead(std::uint32_t address);

// The upgrade file that writes `flash` (the bytes from `first` on) back: the version in the
// header, 16-byte records where the flash is not erased, segment records as the address needs.
QByteArray upgradeText(std::uint8_t version1, std::uint8_t version2, const QByteArray& flash,
                       std::uint32_t first);
}  // namespace backing_up

// Reads the RTU's main firmware version and the range of its upgrade region word by word, every
// word confirmed, and writes them to `path` as an upgrade file. A word that cannot be read in
// rtu::kFrameTries stops the backup before anything is written. Returns whether the file was
// written.
bool BackupFirmware(Link& link, Panel& panel, const QString& path, backing_up::Range range = {});

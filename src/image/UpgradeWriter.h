#pragma once

#include <QByteArray>
#include <cstdint>

#include "image/RegionSum.h"

namespace image {

inline constexpr int kRecordBytes = 16;

// One Intel HEX-86 line, ":" to CR LF, with its checksum.
QByteArray recordLine(std::uint8_t type, std::uint16_t offset, const QByteArray& data);

// The upgrade file that writes `flash` into freshly erased sectors: the header line
// "BREVANTOR <label> <version digits>", data records of up to kRecordBytes bytes where the flash
// is not erased, a segment record wherever the upper address byte changes, and an end-of-file
// record. Only bytes of the upgrade region go into records: the version word is the header's.
QByteArray upgradeText(const QByteArray& label, std::uint8_t version1, std::uint8_t version2,
                       const ByteMap& flash);

}  // namespace image

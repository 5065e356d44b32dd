/*
 * Turns a flash map into the text of an upgrade file. upgradeText walks the map in steps of
 * kRecordBytes, trims erased bytes from both ends of each step and has recordLine add the count
 * and checksum to what is left.
 */
#include "image/UpgradeWriter.h"

#include <algorithm>

#include "rtu/HexText.h"

namespace image {

QByteArray recordLine(std::uint8_t type, std::uint16_t offset, const QByteArray& data) {
    QByteArray bytes;
    bytes.append(char(data.size()));
    bytes.append(char(offset >> 8));
    bytes.append(char(offset & 0xFF));
    bytes.append(char(type));
    bytes.append(data);
    unsigned sum = 0;
    for (const char b : bytes) {
        sum += std::uint8_t(b);
    }
    // The outer mask turns 0x100 into 0 when the low byte of the sum is 0.
    bytes.append(char((0x100 - (sum & 0xFF)) & 0xFF));
    return ':' + bytes.toHex().toUpper() + "\r\n";
}

QByteArray upgradeText(const QByteArray& label, std::uint8_t version1, std::uint8_t version2,
                       const ByteMap& flash) {
    QByteArray text = kSignature + (' ' + label + ' ') +
                      (hex::byte(version1) + hex::byte(version2)).toLatin1() + "\r\n";
    const std::uint32_t first = std::max(flash.first, rtu::kUpgradeRegionFirst);
    const std::uint32_t end =
        std::min(flash.first + std::uint32_t(flash.bytes.size()), rtu::kUpgradeRegionLast + 1);
    // Matches no upper byte, so a segment record precedes the first data record even when its
    // upper byte is 0.
    int upper = -1;
    // Records start on kRecordBytes boundaries, so none crosses a 64 KiB segment.
    for (std::uint32_t at = first; at < end;) {
        // From 0x8005 the step ends at 0x8010; later steps are aligned.
        const std::uint32_t next =
            std::min<std::uint32_t>((at / kRecordBytes + 1) * kRecordBytes, end);
        QByteArray chunk = flash.bytes.mid(qsizetype(at - flash.first), qsizetype(next - at));
        std::uint32_t start = at;
        at = next;
        // `start` follows the trimmed front, so the first byte kept retains its address. Erased
        // bytes between written ones stay in the record.
        while (!chunk.isEmpty() && std::uint8_t(chunk.front()) == kErased) {
            chunk.remove(0, 1);
            ++start;
        }
        while (!chunk.isEmpty() && std::uint8_t(chunk.back()) == kErased) {
            chunk.chop(1);
        }
        if (chunk.isEmpty()) {
            continue;  // erased flash: the upgrade's erase leaves it so
        }
        if (int(start >> 16) != upper) {
            upper = int(start >> 16);
            QByteArray segment;
            segment.append(char(upper << 4));  // segment N000: upper address byte N
            segment.append(char(0));
            text += recordLine(kSegmentType, 0, segment);
        }
        text += recordLine(kDataType, std::uint16_t(start & 0xFFFF), chunk);
    }
    return text + recordLine(kEndOfFileType, 0, {});
}

}  // namespace image

#pragma once

#include <QByteArray>
#include <cstdint>

#include "image/UpgradeFile.h"
#include "rtu/MemoryMap.h"

// What an upgrade leaves in the RTU's flash, and the region sum the RTU is asked to confirm.
namespace image {

inline constexpr std::uint8_t kErased = 0xFF;

// Flash bytes from `first` on: bytes[i] is the byte at first + i, kErased where nothing was
// written since the erase.
struct ByteMap {
    std::uint32_t first = rtu::kFirmwareSectorLow;
    QByteArray bytes;
    bool operator==(const ByteMap&) const = default;
};

// The summed region (kFirmwareSectorLow on, `kilobytes` KiB) after `image` has been written to
// freshly erased sectors: the version word and every data byte in place, the rest erased.
ByteMap byteMap(const UpgradeImage& image, int kilobytes = rtu::kRegionKilobytes);
// The low 16 bits of the sum of the map's bytes, each counted as 0 to 255.
std::uint16_t regionSum(const ByteMap& map);

// What a complete transmission of an image writes: the version word and every data byte.
struct WrittenBytes {
    std::int64_t dataSum = 0;  // D: the sum of those bytes, each 0 to 255
    std::int64_t count = 0;    // W
};
WrittenBytes writtenBytes(const UpgradeImage& image);

// The RTU's region sum when every byte not written reads as erased flash (255): the low 16 bits
// of D + 255 * (1024 * K - W). More bytes written than the region holds make the total negative;
// its low 16 bits are then taken in two's complement.
std::uint16_t expectedRegionSum(std::int64_t dataSum, std::int64_t written, int kilobytes);
inline std::uint16_t expectedRegionSum(const WrittenBytes& written, int kilobytes) {
    return expectedRegionSum(written.dataSum, written.count, kilobytes);
}

}  // namespace image

/*
 * Computes a flash region's 16-bit byte sum in two ways: by laying the image out in a map and
 * adding up every byte, or by arithmetic from the sum and count of the bytes written. The two
 * agree only if each counted byte falls inside the region and no address is written twice.
 */
#include "image/RegionSum.h"

namespace image {

ByteMap byteMap(const UpgradeImage& image, int kilobytes) {
    ByteMap map;
    map.bytes = QByteArray(qsizetype(kilobytes) * 1024, char(kErased));
    const auto put = [&map](std::uint32_t address, std::uint8_t byte) {
        // The lower bound is tested first because the unsigned subtraction would wrap below it.
        if (address >= map.first && address - map.first < std::uint32_t(map.bytes.size())) {
            map.bytes[qsizetype(address - map.first)] = char(byte);
        }
    };
    // Records are laid down afterwards, so one covering these addresses wins.
    put(rtu::kMainVersion, image.version1);
    put(rtu::kMainVersion + 1, image.version2);
    for (const Record& record : image.records) {
        if (record.kind != Record::Kind::Data) {
            continue;
        }
        for (qsizetype i = 0; i < record.data.size(); ++i) {
            put(record.address + std::uint32_t(i), std::uint8_t(record.data[i]));
        }
    }
    return map;
}

std::uint16_t regionSum(const ByteMap& map) {
    std::uint32_t sum = 0;
    for (const char byte : map.bytes) {
        sum += std::uint8_t(byte);
    }
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

WrittenBytes writtenBytes(const UpgradeImage& image) {
    WrittenBytes bytes{image.version1 + image.version2, 2};
    for (const Record& record : image.records) {
        if (record.kind == Record::Kind::Data) {
            for (const char byte : record.data) {
                bytes.dataSum += std::uint8_t(byte);
            }
            bytes.count += record.data.size();
        }
    }
    return bytes;
}

std::uint16_t expectedRegionSum(std::int64_t dataSum, std::int64_t written, int kilobytes) {
    // Each unwritten byte counts as 255: 1 KB with 2 bytes written summing to 10 gives 10 + 255 *
    // 1022 = 260620, which masks to 64012.
    const std::int64_t total = dataSum + 255 * (1024 * std::int64_t(kilobytes) - written);
    return static_cast<std::uint16_t>(total & 0xFFFF);
}

}  // namespace image

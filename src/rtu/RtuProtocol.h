#pragma once

#include <QByteArray>
#include <cstdint>

#include "link/Link.h"

// The RTU's boot-firmware protocol: request frames, how replies are judged, the memory map.
namespace rtu {

using Exchange = Link::Exchange;

// What a reply says. A refusal is the RTU's own negative answer; anything else that is not the
// positive form is unexpected (a corrupted byte, a reply to another request).
enum class Verdict { Acknowledged, Refused, Unexpected, NoReply };

inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr int kMaxPayload = 255;
// A write payload carries the 3 address bytes before the data.
inline constexpr int kMaxWriteData = kMaxPayload - 3;

enum Command : std::uint8_t {
    EraseSector = 0x01,
    WriteBytes = 0x03,
    QueryRegionSize = 0x04,
    CheckRegionSum = 0x05,
    ReadWord = 0x06,
};

// Reply lengths.
inline constexpr int kAckLength = 4;
inline constexpr int kReadWordLength = 4;
inline constexpr int kRegionSizeLength = 7;
inline constexpr int kRegionSumLength = 1;

// Memory map.
inline constexpr std::uint32_t kBaseType = 0x003FFC;
inline constexpr std::uint32_t kKernelVersion = 0x003FFE;
inline constexpr std::uint32_t kMainVersion = 0x03FFFC;
inline constexpr std::uint32_t kIpAddress = 0x005FE0;
inline constexpr std::uint32_t kSubnetMask = 0x005FE4;
inline constexpr std::uint32_t kDefaultGateway = 0x005FE8;
inline constexpr std::uint32_t kMacAddress = 0x005FF0;
inline constexpr std::uint32_t kNodeAddress = 0x005FF6;
inline constexpr int kMacAddressLength = 6;
inline constexpr int kIpv4Length = 4;
inline constexpr int kNetworkLength = 3 * kIpv4Length;  // IP address, subnet mask, default gateway
inline constexpr std::uint32_t kConfigurationSectorLow = 0x004000;
inline constexpr std::uint32_t kConfigurationSectorHigh = 0x006000;
inline constexpr std::uint32_t kFirmwareSectorLow = 0x008000;
inline constexpr std::uint32_t kFirmwareSectorHigh = 0x020000;
// One past the last byte of the RTU's 256 KiB of flash.
inline constexpr std::uint32_t kFlashEnd = 0x040000;
// What an upgrade file may write: the two firmware sectors the upgrade erases, less the version
// word at kMainVersion that the upgrade writes itself. Below lie the boot firmware's words and
// the configuration sectors, which an upgrade never erases.
inline constexpr std::uint32_t kUpgradeRegionFirst = kFirmwareSectorLow;
inline constexpr std::uint32_t kUpgradeRegionLast = kMainVersion - 1;
// The flash region the RTU sums (kFirmwareSectorLow to the end of flash), in units of 1024
// bytes, as the one byte of its region-size reply gives it.
inline constexpr int kRegionKilobytes = int((kFlashEnd - kFirmwareSectorLow) / 1024);
static_assert((kFlashEnd - kFirmwareSectorLow) % 1024 == 0 && kRegionKilobytes <= 0xFF);

// 02, LEN, CMD, payload, CHK = (LEN + CMD + payload) mod 256. The payload must not pass 255.
QByteArray buildFrame(Command command, const QByteArray& payload);
QByteArray addressedFrame(Command command, std::uint32_t address, const QByteArray& data = {});

inline QByteArray readWordFrame(std::uint32_t address) {
    return addressedFrame(ReadWord, address);
}
inline QByteArray eraseSectorFrame(std::uint32_t address) {
    return addressedFrame(EraseSector, address);
}
inline QByteArray writeBytesFrame(std::uint32_t address, const QByteArray& data) {
    return addressedFrame(WriteBytes, address, data);
}
inline QByteArray regionSizeFrame() {
    return buildFrame(QueryRegionSize, {});
}
QByteArray regionSumFrame(std::uint16_t sum);

// Bytes some reply of the RTU starts with: 02 data, 06 acknowledgement, 15 refusal.
bool startsAReply(std::uint8_t byte);

// A reply counts only for an exchange that replied; bytes left from earlier exchanges therefore
// never count.
// After an erase or a write: 06 02 01 01.
Verdict judgeAcknowledgement(Exchange exchange, const ReplyBytes& reply);
// A read-word or region-size reply: led by 02.
Verdict judgeDataReply(Exchange exchange, const ReplyBytes& reply);
// After the region sum: 06 when the RTU's sum matches.
Verdict judgeRegionSum(Exchange exchange, const ReplyBytes& reply);

}  // namespace rtu

#pragma once

#include <cstdint>

// The bytes of the RTU's frames, its commands, the reply lengths and its memory map: what the
// upgrade file, the simulated RTU and the protocol all name, with nothing of the serial link.
namespace rtu {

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

}  // namespace rtu

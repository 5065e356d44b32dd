#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>

#include "link/Link.h"
#include "rtu/MemoryMap.h"

// The RTU's boot-firmware protocol: request frames and how replies are judged; the frame bytes,
// commands and memory map are MemoryMap.h's.
namespace rtu {

using Exchange = Link::Exchange;

// The reply store of one client: reply byte k (counting from 0) at index k. It is never cleared
// between exchanges: what a short reply does not reach keeps earlier bytes, and only the verdict
// of an exchange that replied counts.
using ReplyBytes = std::array<std::uint8_t, Link::kReplyCapacity>;

// What a reply says. A refusal is the RTU's own negative answer; anything else that is not the
// positive form is unexpected (a corrupted byte, a reply to another request).
enum class Verdict { Acknowledged, Refused, Unexpected, NoReply };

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

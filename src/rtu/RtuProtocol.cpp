/*
 * Builds the RTU's request frames and judges its replies. Requests go through buildFrame, which
 * adds start byte, length and checksum; the three public judges each test their own positive form
 * and leave the rest to one shared helper.
 */
#include "rtu/RtuProtocol.h"

#include <cassert>

namespace rtu {

QByteArray buildFrame(Command command, const QByteArray& payload) {
    assert(payload.size() <= kMaxPayload);
    QByteArray frame;
    frame.reserve(payload.size() + 4);
    frame.append(char(kStx));
    frame.append(char(payload.size()));
    frame.append(char(command));
    frame.append(payload);
    unsigned sum = unsigned(payload.size()) + command;
    for (char byte : payload) {
        sum += std::uint8_t(byte);
    }
    frame.append(char(sum & 0xFF));
    return frame;
}

// The address takes three payload bytes, high byte first: 0x012345 goes out as 01 23 45. So `data`
// may hold at most kMaxPayload - 3 bytes.
QByteArray addressedFrame(Command command, std::uint32_t address, const QByteArray& data) {
    QByteArray payload;
    payload.reserve(data.size() + 3);
    payload.append(char((address >> 16) & 0xFF));
    payload.append(char((address >> 8) & 0xFF));
    payload.append(char(address & 0xFF));
    payload.append(data);
    return buildFrame(command, payload);
}

QByteArray regionSumFrame(std::uint16_t sum) {
    QByteArray payload;
    payload.append(char(sum >> 8));
    payload.append(char(sum & 0xFF));
    return buildFrame(CheckRegionSum, payload);
}

bool startsAReply(std::uint8_t byte) {
    return byte == kStx || byte == kAck || byte == kNak;
}

namespace {
Verdict judge(Exchange exchange, const ReplyBytes& reply, bool positive) {
    // `positive` was worked out from a store that may still hold an earlier exchange's bytes, so
    // it must not be looked at before this test.
    if (exchange != Exchange::Replied) {
        return Verdict::NoReply;
    }
    if (positive) {
        return Verdict::Acknowledged;
    }
    return reply[0] == kNak ? Verdict::Refused : Verdict::Unexpected;
}
}  // namespace

Verdict judgeAcknowledgement(Exchange exchange, const ReplyBytes& reply) {
    return judge(exchange, reply,
                 reply[0] == kAck && reply[1] == kStx && reply[2] == 0x01 && reply[3] == 0x01);
}

Verdict judgeDataReply(Exchange exchange, const ReplyBytes& reply) {
    return judge(exchange, reply, reply[0] == kStx);
}

Verdict judgeRegionSum(Exchange exchange, const ReplyBytes& reply) {
    return judge(exchange, reply, reply[0] == kAck);
}

}  // namespace rtu

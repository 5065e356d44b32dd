/*
 * Simulates the RTU's flash and serial protocol in memory, so that a client can be tried against
 * working and faulty replies. Received bytes gather in receive(), which cuts them into frames,
 * drops damaged ones, numbers the rest and asks the fault plan what is to go wrong with each.
 * answer() then either skips the command or runs it through handle(), which reads or changes the
 * flash, and bends the reply to suit the fault. Faults of timing and order are applied in
 * receive(), since they concern more than the bytes of one reply. The flash keeps its fixed size
 * throughout, which the address checks rely on.
 */
#include "sim/RtuModel.h"

#include <QFile>
#include <QSaveFile>
#include <initializer_list>

#include "rtu/RtuProtocol.h"

namespace {
using rtu::kAck;
using rtu::kNak;
using rtu::kStx;

struct Sector {
    std::uint32_t start;
    std::uint32_t end;  // one past
};
// The boot sector below the first configuration sector is never erased nor written.
constexpr std::array kSectors{Sector{rtu::kConfigurationSectorLow, rtu::kConfigurationSectorHigh},
                              Sector{rtu::kConfigurationSectorHigh, rtu::kFirmwareSectorLow},
                              Sector{rtu::kFirmwareSectorLow, rtu::kFirmwareSectorHigh},
                              Sector{rtu::kFirmwareSectorHigh, RtuModel::kFlashSize}};
// Lowest address a write may touch. Erases need no such check, because the boot sector has no
// entry in kSectors.
constexpr std::uint32_t kBootSectorEnd = rtu::kConfigurationSectorLow;

// Appends value by value, so zero bytes such as the last one of nak() are kept.
QByteArray bytes(std::initializer_list<std::uint8_t> values) {
    QByteArray out;
    for (std::uint8_t value : values) {
        out.append(char(value));
    }
    return out;
}
QByteArray ack() {
    return bytes({kAck, kStx, 0x01, 0x01});
}
QByteArray nak() {
    return bytes({kNak, kStx, 0x01, 0x00});
}

// Gives a Refusal the length the client waits for. An unknown command yields 0, so its refusal is
// empty and the RTU stays silent, just as handle() does for it.
int replyLength(std::uint8_t command) {
    switch (command) {
        case rtu::EraseSector:
        case rtu::WriteBytes:
            return rtu::kAckLength;
        case rtu::ReadWord:
            return rtu::kReadWordLength;
        case rtu::QueryRegionSize:
            return rtu::kRegionSizeLength;
        case rtu::CheckRegionSum:
            return rtu::kRegionSumLength;
        default:
            return 0;
    }
}

// Both directions of the name lookup use this table, so a new fault needs an entry here and a
// larger array size. Note that "late" means HeldBack, while LateReply is "late-reply".
const std::array<std::pair<RtuFault, const char*>, 11> kFaultNames{{
    {RtuFault::None, "none"},
    {RtuFault::NoReply, "no-reply"},
    {RtuFault::WrongFirstByte, "wrong-first-byte"},
    {RtuFault::Refusal, "refusal"},
    {RtuFault::LongReply, "long-reply"},
    {RtuFault::ShortReply, "short-reply"},
    {RtuFault::LateReply, "late-reply"},
    {RtuFault::HeldBack, "late"},
    {RtuFault::Slow, "slow"},
    {RtuFault::Double, "double"},
    {RtuFault::Stray, "stray"},
}};
}  // namespace

const char* faultName(RtuFault fault) {
    for (const auto& [value, name] : kFaultNames) {
        if (value == fault) {
            return name;
        }
    }
    return "none";
}

// The match is exact, including case; an unknown name gives nullopt rather than None, so a caller
// can tell a typing error from "none".
std::optional<RtuFault> faultFromName(const QString& name) {
    for (const auto& [value, text] : kFaultNames) {
        if (name == QLatin1String(text)) {
            return value;
        }
    }
    return std::nullopt;
}

// The order of the checks sets the precedence: silence from silentFrom on beats everything, then
// the request's own number, then its place among requests of that command. An explicit None in
// atRequest therefore shields that request from an atCommand entry.
RtuFault RtuFaultPlan::faultFor(int requestNumber, std::uint8_t command, int ofCommand) const {
    if (silentFrom > 0 && requestNumber >= silentFrom) {
        return RtuFault::NoReply;
    }
    const auto found = atRequest.find(requestNumber);
    if (found != atRequest.end()) {
        return found->second;
    }
    const auto byCommand = atCommand.find({command, ofCommand});
    return byCommand == atCommand.end() ? RtuFault::None : byCommand->second;
}

// The flash must have its full size before the setters run, since they index straight into it. It
// starts as 0xFF, the erased state.
RtuModel::RtuModel() : m_flash(kFlashSize, char(0xFF)) {
    setBaseType(0x01, 0x00);
    setKernelVersion(0x01, 0x20);
    setMainVersion(0x01, 0x38);
    setMacAddress({0x00, 0x60, 0x35, 0x12, 0x34, 0x56});
    setNetwork({192, 168, 1, 10}, {255, 255, 255, 0}, {192, 168, 1, 1});
    setNodeAddress(0xFF);
}

// Like the other setters, this stores bytes directly instead of through write(), so it can also
// turn 0 bits back into 1, and it leaves flashChanges() alone.
void RtuModel::setMacAddress(const std::array<std::uint8_t, rtu::kMacAddressLength>& mac) {
    for (int i = 0; i < rtu::kMacAddressLength; ++i) {
        m_flash[rtu::kMacAddress + i] = char(mac[i]);
    }
}

void RtuModel::setNetwork(const Ipv4& ip, const Ipv4& mask, const Ipv4& gateway) {
    for (int i = 0; i < rtu::kIpv4Length; ++i) {
        m_flash[rtu::kIpAddress + i] = char(ip[i]);
        m_flash[rtu::kSubnetMask + i] = char(mask[i]);
        m_flash[rtu::kDefaultGateway + i] = char(gateway[i]);
    }
}

void RtuModel::setNodeAddress(std::uint8_t node) {
    m_flash[rtu::kNodeAddress] = char(node);
    m_flash[rtu::kNodeAddress + 1] = char(node);
}

void RtuModel::setMainVersion(std::uint8_t first, std::uint8_t second) {
    m_flash[rtu::kMainVersion] = char(first);
    m_flash[rtu::kMainVersion + 1] = char(second);
}

void RtuModel::setKernelVersion(std::uint8_t first, std::uint8_t second) {
    m_flash[rtu::kKernelVersion] = char(first);
    m_flash[rtu::kKernelVersion + 1] = char(second);
}

void RtuModel::setBaseType(std::uint8_t first, std::uint8_t second) {
    m_flash[rtu::kBaseType] = char(first);
    m_flash[rtu::kBaseType + 1] = char(second);
}

bool RtuModel::loadImage(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    // Asking for one byte too many reveals an oversized file without reading all of it. The
    // current flash is replaced only once the size is right, so a failed load leaves it as it was.
    const QByteArray image = file.read(kFlashSize + 1);
    if (image.size() != int(kFlashSize)) {
        if (error) {
            *error = QStringLiteral("%1 is not a %2-byte flash image").arg(path).arg(kFlashSize);
        }
        return false;
    }
    m_flash = image;
    return true;
}

bool RtuModel::saveImage(const QString& path, QString* error) const {
    // QSaveFile puts the new contents in place only at commit(), so a failed save leaves an
    // earlier image intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(m_flash) != m_flash.size() ||
        !file.commit()) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    return true;
}

// Adds up the bytes from the start of the firmware to the end of the flash and keeps the low 16
// bits: a total of 0x12345 gives 0x2345.
std::uint16_t RtuModel::regionSum() const {
    std::uint32_t sum = 0;
    for (std::uint32_t a = rtu::kFirmwareSectorLow; a < kFlashSize; ++a) {
        sum += std::uint8_t(m_flash[a]);
    }
    return std::uint16_t(sum);
}

std::vector<RtuModel::Reply> RtuModel::receive(const QByteArray& bytes,
                                               std::chrono::milliseconds at) {
    // The gap is measured between calls, not between single bytes. A gap of exactly kInterByteGap
    // still continues the frame.
    if (!m_pending.isEmpty() && at - m_lastByteAt > kInterByteGap) {
        m_pending.clear();
    }
    m_lastByteAt = at;
    m_pending.append(bytes);

    std::vector<Reply> replies;
    for (;;) {
        // Anything ahead of a start byte is noise and is dropped; without a start byte nothing is
        // worth keeping for the next call.
        const qsizetype start = m_pending.indexOf(char(kStx));
        if (start < 0) {
            m_pending.clear();
            break;
        }
        m_pending.remove(0, start);
        if (m_pending.size() < 2) {
            break;
        }
        // The length byte counts the payload only; start byte, length, command and checksum add
        // four. An erase with its 3 address bytes thus makes a frame of 7.
        const int frameLength = std::uint8_t(m_pending[1]) + 4;
        if (m_pending.size() < frameLength) {
            break;
        }
        const QByteArray frame = m_pending.left(frameLength);
        m_pending.remove(0, frameLength);

        // The checksum covers length, command and payload, but neither the start byte nor itself,
        // and is kept modulo 256.
        unsigned sum = 0;
        for (int i = 1; i < frameLength - 1; ++i) {
            sum += std::uint8_t(frame[i]);
        }
        if ((sum & 0xFF) != std::uint8_t(frame[frameLength - 1])) {
            continue;  // a damaged frame gets no reply
        }
        // Recorded before the fault is chosen, so requests that get no reply are numbered too,
        // while damaged frames are not.
        m_requests.push_back(frame);
        const int requestNumber = int(m_requests.size());
        const std::uint8_t command = std::uint8_t(frame[2]);
        const RtuFault fault =
            m_faults.faultFor(requestNumber, command, ++m_requestsOfCommand[command]);
        QByteArray reply = answer(frame, fault);
        if (m_faults.garble) {
            reply = garbled(reply);
        }
        // A held-back reply goes out at the next request, just ahead of that one's reply.
        const QByteArray released = std::exchange(m_heldBack, {});
        // The earlier reply was taken out above before this one is stored; otherwise a reply would
        // release itself. With requests 1 and 2 both held back, request 2 sends reply 1 and
        // request 3 sends reply 2.
        if (fault == RtuFault::HeldBack) {
            m_heldBack = std::exchange(reply, {});
        }
        // A released reply goes out even if the current request has none of its own; it then
        // carries the current request's number.
        if (released.isEmpty() && reply.isEmpty()) {
            continue;
        }
        Reply out{released + reply, fault == RtuFault::LateReply, requestNumber};
        out.heldBack = int(released.size());
        out.bytewise = out.heldBack > 0 || fault == RtuFault::Double || fault == RtuFault::Stray;
        // A Slow request without an entry in slowBy is answered with no extra delay.
        if (fault == RtuFault::Slow) {
            const auto delay = m_faults.slowBy.find(requestNumber);
            out.delay =
                delay == m_faults.slowBy.end() ? std::chrono::milliseconds(0) : delay->second;
        }
        replies.push_back(std::move(out));
    }
    return replies;
}

// NoReply and Refusal return before handle() is called, so they leave the flash untouched; the
// other faults alter the reply to a command already carried out.
QByteArray RtuModel::answer(const QByteArray& frame, RtuFault fault) {
    if (fault == RtuFault::NoReply) {
        return {};
    }
    if (fault == RtuFault::Refusal) {
        const int length = replyLength(std::uint8_t(frame[2]));
        QByteArray refusal(length, char(0x00));
        if (length > 0) {
            refusal[0] = char(kNak);
        }
        return refusal;
    }
    QByteArray reply = handle(std::uint8_t(frame[2]), frame.mid(3, frame.size() - 4));
    // A command that gets no reply must stay silent: padding or a stray byte would otherwise make
    // a reply out of nothing, and there is no first byte to corrupt.
    if (reply.isEmpty()) {
        return reply;
    }
    switch (fault) {
        case RtuFault::WrongFirstByte:
            reply[0] = char(kNak);
            break;
        case RtuFault::LongReply:
            reply = reply.leftJustified(12, char(0x00));
            break;
        case RtuFault::ShortReply:
            reply.chop(1);
            break;
        case RtuFault::Double:
            reply += reply;
            break;
        case RtuFault::Stray:
            reply.prepend(kStrayByte);
            break;
        // LateReply, HeldBack and Slow leave the bytes as they are; receive() deals with them.
        default:
            break;
    }
    return reply;
}

// Splits each byte into its two halves and sets high bits in both: 0x3A becomes 0x83 0xFA. The
// reply doubles in length.
QByteArray RtuModel::garbled(const QByteArray& reply) {
    QByteArray noise;
    for (char c : reply) {
        const auto byte = std::uint8_t(c);
        noise.append(char(0x80 | (byte >> 4)));
        noise.append(char(0xF0 | (byte & 0x0F)));
    }
    return noise;
}

// A payload of the wrong size gets silence, whereas a well-formed request for an address that is
// not allowed gets a negative reply.
QByteArray RtuModel::handle(std::uint8_t command, const QByteArray& payload) {
    // Reads a 24-bit address, high byte first: 01 02 03 is 0x010203. Callers check that three
    // bytes are present. The casts keep bytes from 0x80 up from being sign-extended.
    auto address = [&payload] {
        return (std::uint32_t(std::uint8_t(payload[0])) << 16) |
               (std::uint32_t(std::uint8_t(payload[1])) << 8) | std::uint8_t(payload[2]);
    };
    switch (command) {
        case rtu::EraseSector: {
            if (payload.size() != 3) {
                return {};
            }
            const std::uint32_t at = address();
            for (const Sector& sector : kSectors) {
                // Only the exact start of a sector selects it; an address inside one is refused.
                if (sector.start == at) {
                    m_flash.replace(sector.start, sector.end - sector.start,
                                    QByteArray(sector.end - sector.start, char(0xFF)));
                    m_erases.push_back(at);
                    ++m_flashChanges;
                    return ack();
                }
            }
            return nak();
        }
        case rtu::WriteBytes: {
            if (payload.size() < 3) {
                return {};
            }
            const std::uint32_t at = address();
            const QByteArray data = payload.mid(3);
            // A write may end exactly at the end of the flash and may cross from one sector into
            // the next. A refused write changes nothing, not even in part.
            if (at < kBootSectorEnd || at + data.size() > kFlashSize) {
                return nak();
            }
            write(at, data);
            ++m_flashChanges;
            return ack();
        }
        case rtu::QueryRegionSize: {
            if (!payload.isEmpty()) {
                return {};
            }
            QByteArray reply(rtu::kRegionSizeLength, char(0x00));
            reply[0] = char(kStx);
            reply[2] = char(rtu::kRegionKilobytes);
            return reply;
        }
        case rtu::CheckRegionSum: {
            if (payload.size() != 2) {
                return {};
            }
            // The expected sum comes high byte first, and the whole reply is filled with the one
            // verdict byte.
            const std::uint16_t expected =
                std::uint16_t((std::uint8_t(payload[0]) << 8) | std::uint8_t(payload[1]));
            return QByteArray(rtu::kRegionSumLength, char(expected == regionSum() ? kAck : kNak));
        }
        case rtu::ReadWord: {
            if (payload.size() != 3) {
                return {};
            }
            const std::uint32_t at = address();
            // Both bytes of the word must lie within the flash, so the very last address is
            // refused.
            if (at + 1 >= kFlashSize) {
                QByteArray refusal(rtu::kReadWordLength, char(0x00));
                refusal[0] = char(kNak);
                return refusal;
            }
            // The word is stored low byte first but sent high byte first: 34 12 in flash goes out
            // as 12 34, followed by the low 8 bits of the sum of the three bytes before.
            QByteArray reply;
            reply.append(char(kStx));
            reply.append(m_flash[at + 1]);
            reply.append(m_flash[at]);
            reply.append(
                char((kStx + std::uint8_t(m_flash[at]) + std::uint8_t(m_flash[at + 1])) & 0xFF));
            return reply;
        }
        default:
            return {};
    }
}

void RtuModel::write(std::uint32_t address, const QByteArray& data) {
    // NOR flash: a write can only clear bits.
    for (int i = 0; i < data.size(); ++i) {
        // Writing 0x0F over 0xF0 leaves 0x00, so fresh data needs an erase first. The caller has
        // already checked the range.
        m_flash[address + i] = char(std::uint8_t(m_flash[address + i]) & std::uint8_t(data[i]));
    }
}

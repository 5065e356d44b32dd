#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "rtu/RtuProtocol.h"
#include "rtu/Rules.h"

// What goes wrong with one request of the simulated RTU.
enum class RtuFault {
    None,
    NoReply,         // the request is lost: not carried out, nothing sent back
    WrongFirstByte,  // carried out, the reply's first byte is corrupted
    Refusal,         // not carried out, answered by a negative reply of the expected length
    LongReply,       // carried out, the reply is padded to 12 bytes
    ShortReply,      // carried out, the reply loses its last byte
    LateReply,       // carried out, the reply comes after every time-out has run out
    HeldBack,        // carried out, the reply held back and sent just ahead of the next one
    Slow,            // carried out, the reply comes after the plan's delay for this request
    Double,          // carried out, the reply sent twice, back to back
    Stray,           // carried out, one stray byte (kStrayByte) just ahead of the reply
};
inline constexpr char kStrayByte = char(0xFF);

const char* faultName(RtuFault fault);
std::optional<RtuFault> faultFromName(const QString& name);

struct RtuFaultPlan {
    std::map<int, RtuFault> atRequest;  // by request number, counting from 1
    // By command and the request's number among those of that command, counting from 1: the
    // first erase, say, wherever reads before it have put it.
    std::map<std::pair<std::uint8_t, int>, RtuFault> atCommand;
    std::map<int, std::chrono::milliseconds> slowBy;  // delay of each Slow reply
    int silentFrom = 0;  // from this request on nothing is carried out; 0: never
    // Every reply arrives as a device at another line speed would look: each byte as two bytes,
    // neither of which a reply starts with.
    bool garble = false;

    RtuFault faultFor(int requestNumber, std::uint8_t command = 0, int ofCommand = 0) const;
};

// A model of the RTU's boot firmware: 256 KiB of NOR flash and the five commands.
class RtuModel {
public:
    static constexpr std::uint32_t kFlashSize = rtu::kFlashEnd;
    // Bytes of a frame further apart than this start a new frame, as the firmware's receiver does.
    static constexpr std::chrono::milliseconds kInterByteGap{100};
    // When a late reply comes: past the longest time-out of the protocol and its whole-second
    // slack, with a second to spare.
    static constexpr std::chrono::milliseconds kLateReplyDelay =
        std::chrono::seconds(rtu::rules::kLongestTimeoutSeconds + 1) + std::chrono::seconds(1);

    struct Reply {
        QByteArray bytes;
        bool late = false;
        int requestNumber = 0;  // the frame it answers, as counted by requests()
        // Leading bytes that answer an earlier, held-back request.
        int heldBack = 0;
        std::chrono::milliseconds delay{0};  // on top of the usual reply time
        // A byte at a time, as a line delivers them, so that the bytes behind the reply come in
        // after it.
        bool bytewise = false;
    };

    RtuModel();

    // Initial contents.
    using Ipv4 = std::array<std::uint8_t, rtu::kIpv4Length>;
    void setMacAddress(const std::array<std::uint8_t, rtu::kMacAddressLength>& mac);
    void setNetwork(const Ipv4& ip, const Ipv4& mask, const Ipv4& gateway);
    void setNodeAddress(std::uint8_t node);
    void setMainVersion(std::uint8_t first, std::uint8_t second);
    void setKernelVersion(std::uint8_t first, std::uint8_t second);
    void setBaseType(std::uint8_t first, std::uint8_t second);
    void setBytes(std::uint32_t address, const QByteArray& bytes) {
        m_flash.replace(qsizetype(address), bytes.size(), bytes);
    }

    bool loadImage(const QString& path, QString* error = nullptr);
    bool saveImage(const QString& path, QString* error = nullptr) const;

    const QByteArray& flash() const { return m_flash; }
    std::uint8_t byteAt(std::uint32_t address) const { return std::uint8_t(m_flash[address]); }
    QByteArray bytesAt(std::uint32_t address, int count) const {
        return m_flash.mid(address, count);
    }
    std::uint16_t regionSum() const;

    RtuFaultPlan& faults() { return m_faults; }
    // Valid frames received, in order; the request number of a frame is its index + 1.
    const std::vector<QByteArray>& requests() const { return m_requests; }
    // Sector erases carried out, in order.
    const std::vector<std::uint32_t>& erases() const { return m_erases; }
    // Erases and writes carried out so far: a host saves the image when this moves on.
    int flashChanges() const { return m_flashChanges; }

    // Bytes from the line at a time in milliseconds; returns the replies to frames they complete.
    std::vector<Reply> receive(const QByteArray& bytes, std::chrono::milliseconds at);
    // Drops a partly received frame, as when the line goes away under it.
    void resetReceiver() { m_pending.clear(); }

private:
    // The reply to one valid frame, as the fault shapes it; empty: none.
    QByteArray answer(const QByteArray& frame, RtuFault fault);
    static QByteArray garbled(const QByteArray& reply);
    QByteArray handle(std::uint8_t command, const QByteArray& payload);
    void write(std::uint32_t address, const QByteArray& data);

    QByteArray m_flash;
    QByteArray m_pending;
    QByteArray m_heldBack;
    std::chrono::milliseconds m_lastByteAt{0};
    RtuFaultPlan m_faults;
    std::vector<QByteArray> m_requests;
    std::vector<std::uint32_t> m_erases;
    std::map<std::uint8_t, int> m_requestsOfCommand;
    int m_flashChanges = 0;
};

#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "link/Link.h"
#include "rtu/RtuProtocol.h"
#include "rtu/Rules.h"
#include "rtu/Values.h"

namespace rtu {

// How a call to the RTU ended.
enum class Status {
    Ok,           // acknowledged, or the value came
    Refused,      // the RTU's own negative reply
    Unexpected,   // a reply that is neither the positive nor the negative form
    NoReply,      // no complete reply in time, or a reply longer than asked for
    Unconfirmed,  // a word's second read differed from its first, or was no read reply
    PortLost,     // the port failed and closed: no later call sends anything
};

struct Nothing {};

// The value of a call that succeeded, or how it failed.
template <typename T = Nothing>
struct Result {
    Status status = Status::NoReply;
    T value{};
    bool ok() const { return status == Status::Ok; }
};

// Words read in a row: bytes[2 * i] and bytes[2 * i + 1] are the word i.
struct Words {
    QByteArray bytes;
    std::uint32_t unread = 0;  // when the read failed, the word that could not be read
};

// How readWords reads: each word once while the line stays clean, or every word confirmed.
enum class WordReads { OnceWhileClean, Confirmed };

// What came back to the exchanges of one client. A line that gave nothing at all, or only bytes
// no reply starts with, points at the cable or the port rather than at the RTU, and a failed
// operation says so.
struct Heard {
    int exchanges = 0;  // requests sent
    int withBytes = 0;  // exchanges that got any byte after their request
    int framed = 0;     // of those, exchanges whose bytes had a reply's shape
};
enum class LineTrouble { None, NoReply, NotFrames };

// The one fix to try for a line's trouble.
inline constexpr char kNoReplyFix[] =
    "Check the cable and the power, or this may not be the RTU's port.";
inline constexpr char kGarbledFix[] = "Another device is on the line, or it runs at another speed.";
// Empty for a line without trouble.
QString lineTroubleFix(LineTrouble trouble);

// The RTU's commands, each a request frame and a judged reply, with the tries, time-outs,
// quiet-line rule and confirmation of its rule. Once the port is lost every call ends at once
// with PortLost: the failure has shown the port's own text, and more frames would only repeat it.
class RtuClient {
public:
    // Sees how each send of a call went.
    using OnSend = std::function<void(Status)>;

    explicit RtuClient(Link& link) : m_link(link) {}
    RtuClient(const RtuClient&) = delete;
    RtuClient& operator=(const RtuClient&) = delete;

    Result<> eraseSector(std::uint32_t sector, const Rule& rule, const OnSend& onSend = {});
    // Erases `sectors` in turn, one send each; under rule.sends, all of them again until a round
    // has every erase acknowledged.
    Result<> eraseSectors(std::initializer_list<std::uint32_t> sectors, const Rule& rule,
                          const OnSend& onSend = {});
    Result<> writeBytes(std::uint32_t address, const QByteArray& data, const Rule& rule,
                        const OnSend& onSend = {});
    Result<Word> readWord(std::uint32_t address, const ReadRule& rule);
    // `count` words from `first` on. OnceWhileClean reads each word once, in blocks of
    // rules::kReadBlockWords, with no quiet line behind each reply: an exchange is clean when
    // nothing waits before its request and exactly the reply's length led by 02 comes, and a
    // block is clean when all its exchanges are and the line then stays quiet. The RTU sends
    // nothing unasked and only after a request, so a late, doubled or stray reply leaves bytes
    // over that either spoil some exchange or are still coming at the block's end. A block that
    // is not clean is read with rules::kReadUntilConfirmed from its start (from the block
    // before, when its first exchange was not clean). Not caught: a reply whose bytes are
    // corrupted past the leading 02 (a read reply has no checksum), or a reply lost exactly
    // where a late one lands: callers that can ask the RTU for a region sum should. `onBytes` sees
    // how many bytes from the start have been read, growing.
    Result<Words> readWords(std::uint32_t first, int count, WordReads how,
                            const std::function<void(qsizetype)>& onBytes = {});
    // One read of a word, not confirmed: it shows that the RTU answers, never what the word
    // holds, since a late reply can pass for it.
    Result<Word> answerWord(std::uint32_t address);
    // The size of the region the RTU sums, in units of 1024 bytes.
    Result<int> regionSize(const Rule& rule, const OnSend& onSend = {});
    // Ok when the RTU's region sum is `sum`; Refused when it differs.
    Result<> checkRegionSum(std::uint16_t sum, const Rule& rule, const OnSend& onSend = {});

    const Heard& heard() const { return m_heard; }
    // Data bytes of the writes the RTU acknowledged.
    std::int64_t bytesWritten() const { return m_bytesWritten; }
    LineTrouble lineTrouble() const;

private:
    using Judge = Verdict (*)(Exchange, const ReplyBytes&);
    Status exchange(const QByteArray& request, int replyLength, Judge judge, int timeoutSeconds,
                    Link::ReplyEnd end);
    Status withTries(const Rule& rule, const std::function<Status()>& send, const OnSend& onSend);
    Result<Word> readOnce(std::uint32_t address,
                          Link::ReplyEnd end = Link::ReplyEnd::AfterQuietLine);
    Result<Word> confirmedRead(std::uint32_t address, int firstReadSends);
    bool lost() const { return m_link.portLost(); }

    Link& m_link;
    // Its own: a client serves one operation, which starts with every entry 0.
    ReplyBytes m_replyBytes{};
    Heard m_heard;
    std::int64_t m_bytesWritten = 0;
};

}  // namespace rtu

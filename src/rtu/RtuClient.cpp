/*
 * Turns each RTU command into a request frame, sends it, judges the reply and repeats it as the
 * caller's rule allows. Every request passes through exchange(), which leaves the reply in
 * m_replyBytes for the calling method to pick from before the next exchange writes over it. Single
 * commands repeat through withTries(), while eraseSectors() and the word reads have loops of their
 * own. Word reads build on one another, from one exchange to a word read twice alike to a whole
 * range. A lost port ends each of these loops at once.
 */
#include "rtu/RtuClient.h"

#include <algorithm>

namespace rtu {

QString lineTroubleFix(LineTrouble trouble) {
    switch (trouble) {
        case LineTrouble::NoReply:
            return QString::fromLatin1(kNoReplyFix);
        case LineTrouble::NotFrames:
            return QString::fromLatin1(kGarbledFix);
        case LineTrouble::None:
            break;
    }
    return {};
}

LineTrouble RtuClient::lineTrouble() const {
    // One well-framed reply is enough to rule out line trouble, however many others failed. Five
    // exchanges of which two brought bytes, none framed, give NotFrames; five without a byte give
    // NoReply.
    if (m_heard.exchanges == 0 || m_heard.framed > 0) {
        return LineTrouble::None;
    }
    return m_heard.withBytes == 0 ? LineTrouble::NoReply : LineTrouble::NotFrames;
}

Status RtuClient::exchange(const QByteArray& request, int replyLength, Judge judge,
                           int timeoutSeconds, Link::ReplyEnd end) {
    const Link::Reply reply = m_link.Transact(request, replyLength, timeoutSeconds, end);
    // What came goes over what the store held; what it does not reach stays.
    std::copy(reply.bytes.begin(), reply.bytes.end(), m_replyBytes.begin());
    // A request that could not be sent says nothing about the line, so it is not counted.
    m_heard.exchanges += reply.sent ? 1 : 0;
    if (reply.received > 0) {
        ++m_heard.withBytes;
        // Framed means exactly the expected length and a first byte that can start a reply: three
        // bytes where four were due count as bytes heard, not as a frame.
        m_heard.framed += reply.received == replyLength && startsAReply(m_replyBytes[0]) ? 1 : 0;
    }
    // The judge gets the whole store, which may still hold bytes of earlier replies, so reply.how
    // goes with it to tell how this exchange ended.
    switch (judge(reply.how, m_replyBytes)) {
        case Verdict::Acknowledged:
            return Status::Ok;
        case Verdict::Refused:
            return Status::Refused;
        case Verdict::Unexpected:
            return Status::Unexpected;
        case Verdict::NoReply:
            break;
    }
    // The port is asked about only when there was no reply; an answer that did arrive keeps its
    // own status.
    return lost() ? Status::PortLost : Status::NoReply;
}

// Returns the status of the last send, and calls onSend after every send, the last included. If
// the port is lost beforehand, nothing is sent and onSend is not called.
Status RtuClient::withTries(const Rule& rule, const std::function<Status()>& send,
                            const OnSend& onSend) {
    if (lost()) {
        return Status::PortLost;
    }
    Status status = Status::NoReply;
    for (int sent = 0; sent < rule.sends; ++sent) {
        status = send();
        if (onSend) {
            onSend(status);
        }
        // Under OnNoReply only silence is worth another send: with three sends allowed, NoReply
        // then Refused stops after two and returns Refused. Under any other setting a refused or
        // unexpected reply is repeated as well.
        if (status == Status::Ok || status == Status::PortLost ||
            (rule.resend == Resend::OnNoReply && status != Status::NoReply)) {
            break;
        }
    }
    return status;
}

Result<> RtuClient::eraseSector(std::uint32_t sector, const Rule& rule, const OnSend& onSend) {
    const auto send = [&] {
        return exchange(eraseSectorFrame(sector), kAckLength, judgeAcknowledgement,
                        rule.timeoutSeconds, rule.end);
    };
    return {withTries(rule, send, onSend)};
}

// Here rule.sends counts rounds over all the sectors, and rule.resend is not consulted. Success
// needs every sector acknowledged within one round: if the second of two fails, the next round
// erases the first again too.
Result<> RtuClient::eraseSectors(std::initializer_list<std::uint32_t> sectors, const Rule& rule,
                                 const OnSend& onSend) {
    if (lost()) {
        return {Status::PortLost};
    }
    Status failed = Status::NoReply;
    for (int round = 0; round < rule.sends; ++round) {
        bool allErased = true;
        for (const std::uint32_t sector : sectors) {
            const Status status = exchange(eraseSectorFrame(sector), kAckLength,
                                           judgeAcknowledgement, rule.timeoutSeconds, rule.end);
            if (onSend) {
                onSend(status);
            }
            if (status == Status::PortLost) {
                return {status};
            }
            if (status != Status::Ok) {
                allErased = false;
                // Later failures replace earlier ones, so the caller gets the latest.
                failed = status;
            }
        }
        if (allErased) {
            return {Status::Ok};
        }
    }
    return {failed};
}

Result<> RtuClient::writeBytes(std::uint32_t address, const QByteArray& data, const Rule& rule,
                               const OnSend& onSend) {
    const auto send = [&] {
        return exchange(writeBytesFrame(address, data), kAckLength, judgeAcknowledgement,
                        rule.timeoutSeconds, rule.end);
    };
    const Status status = withTries(rule, send, onSend);
    // Data counts once, when acknowledged, however many sends it took; a write that was never
    // acknowledged adds nothing.
    m_bytesWritten += status == Status::Ok ? data.size() : 0;
    return {status};
}

Result<int> RtuClient::regionSize(const Rule& rule, const OnSend& onSend) {
    const auto send = [&] {
        return exchange(regionSizeFrame(), kRegionSizeLength, judgeDataReply, rule.timeoutSeconds,
                        rule.end);
    };
    const Status status = withTries(rule, send, onSend);
    // The size is the third byte of the reply. The 0 on failure is only a filler, so check the
    // status before using the value.
    return {status, status == Status::Ok ? int(m_replyBytes[2]) : 0};
}

// The RTU does the comparing: the expected sum goes out and a one-byte verdict comes back, so its
// own sum is never known here.
Result<> RtuClient::checkRegionSum(std::uint16_t sum, const Rule& rule, const OnSend& onSend) {
    const auto send = [&] {
        return exchange(regionSumFrame(sum), kRegionSumLength, judgeRegionSum, rule.timeoutSeconds,
                        rule.end);
    };
    return {withTries(rule, send, onSend)};
}

Result<Word> RtuClient::readOnce(std::uint32_t address, Link::ReplyEnd end) {
    const Status status = exchange(readWordFrame(address), kReadWordLength, judgeDataReply,
                                   rules::kReadWordTimeoutSeconds, end);
    if (status != Status::Ok) {
        return {status};
    }
    // The two bytes are swapped: reply bytes 1 and 2 holding 0x26 and 0x01 give the word {0x01,
    // 0x26}.
    return {status, {m_replyBytes[2], m_replyBytes[1]}};
}

Result<Word> RtuClient::confirmedRead(std::uint32_t address, int firstReadSends) {
    Result<Word> first;
    // Only silence is repeated; a refusal, an unexpected reply or a lost port ends the loop and is
    // returned below.
    for (int sent = 0; sent < firstReadSends && first.status == Status::NoReply; ++sent) {
        first = readOnce(address);
    }
    if (!first.ok()) {
        return first;
    }
    // A reply that came late to the exchange before looks like any other; the same word read
    // again right after cannot be faked by the same stray reply.
    const Result<Word> second = readOnce(address);
    if (second.status == Status::NoReply || second.status == Status::PortLost) {
        return second;
    }
    // An answer that is refused, unexpected or merely different leaves the first word unproved, so
    // neither word is returned.
    if (!second.ok() || second.value != first.value) {
        return {Status::Unconfirmed};
    }
    return first;
}

// One exchange without a confirming read: the word may come from a stray reply. readOnce() does
// not look for a lost port first, so it is done here.
Result<Word> RtuClient::answerWord(std::uint32_t address) {
    return lost() ? Result<Word>{Status::PortLost} : readOnce(address);
}

Result<Word> RtuClient::readWord(std::uint32_t address, const ReadRule& rule) {
    Result<Word> read{lost() ? Status::PortLost : Status::NoReply};
    // Any failure but a lost port starts a new confirmed read. With two confirmed reads and three
    // first sends allowed, one word costs at most 2 * (3 + 1) = 8 exchanges.
    for (int made = 0; made < rule.confirmedReads && read.status != Status::PortLost && !read.ok();
         ++made) {
        read = confirmedRead(address, rule.firstReadSends);
    }
    return read;
}

// Reads count words from first on, two bytes each, block by block. On failure the status and the
// address in unread tell where it stopped.
Result<Words> RtuClient::readWords(std::uint32_t first, int count, WordReads how,
                                   const std::function<void(qsizetype)>& onBytes) {
    Result<Words> read{lost() ? Status::PortLost : Status::Ok};
    if (!read.ok()) {
        return read;
    }
    QByteArray& bytes = read.value.bytes;
    // Sized and zeroed in advance, so after a failure the words not reached are zeros that were
    // never read.
    bytes = QByteArray(qsizetype(count) * 2, char(0));
    int reported = 0;
    const auto put = [&](int index, const Word& word) {
        bytes[2 * qsizetype(index)] = char(word[0]);
        bytes[2 * qsizetype(index) + 1] = char(word[1]);
        // Progress only moves forward: word 5 reports 12 bytes, and reading word 2 again
        // afterwards reports nothing.
        if (index + 1 > reported) {
            reported = index + 1;
            if (onBytes) {
                onBytes(2 * qsizetype(reported));
            }
        }
    };
    // When this returns false, the status and the unread address are already set and the caller
    // must return at once.
    const auto confirmed = [&](int index) {
        const std::uint32_t address = first + 2 * std::uint32_t(index);
        const Result<Word> word = readWord(address, rules::kReadUntilConfirmed);
        if (!word.ok()) {
            read.status = word.status;
            read.value.unread = address;
            return false;
        }
        put(index, word.value);
        return true;
    };
    constexpr int kBlock = rules::kReadBlockWords;
    for (int block = 0; block < count; block += kBlock) {
        const int end = std::min(count, block + kBlock);
        int index = block;
        // The fast way takes one exchange per word and stops at the first sign of trouble, leaving
        // index at the first word not taken.
        if (how == WordReads::OnceWhileClean) {
            bool clean = true;
            for (; index < end; ++index) {
                // Bytes waiting before a request are the reply to the exchange before, come
                // late, or a copy of one: that exchange may have taken another's reply.
                if (!m_link.lineClean(Link::Clean::Now)) {
                    clean = false;
                    break;
                }
                const Result<Word> once =
                    readOnce(first + 2 * std::uint32_t(index), Link::ReplyEnd::AtLength);
                if (!once.ok()) {
                    clean = false;
                    break;
                }
                put(index, once.value);
            }
            // The RTU sends nothing unasked, so bytes beyond the replies asked for are waiting or
            // still coming when the block's last exchange ends: a quiet line then shows there
            // were none, and so that every exchange took its own reply.
            clean = clean && m_link.lineClean(Link::Clean::StaysQuiet);
            if (lost()) {
                read.status = Status::PortLost;
                // After a full last block index equals count, one past the end; the limit keeps
                // the address within the range, so 10 of 10 words read names word 9, at first +
                // 18.
                read.value.unread = first + 2 * std::uint32_t(std::min(index, count - 1));
                return read;
            }
            // A reply that lands late shows in the exchange after the one it answers, which may
            // be the first of the next block.
            const int from = index == block ? std::max(0, block - kBlock) : block;
            for (int again = from; again < index && !clean; ++again) {
                if (!confirmed(again)) {
                    return read;
                }
            }
        }
        // Reads what the fast way left, or the whole block when it was not asked for. The next
        // block tries the fast way afresh.
        for (; index < end; ++index) {
            if (!confirmed(index)) {
                return read;
            }
        }
    }
    return read;
}

}  // namespace rtu

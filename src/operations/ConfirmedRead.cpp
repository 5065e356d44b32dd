/*
 * Reads words from the RTU and accepts a value only when two exchanges in a row give the same
 * bytes. once() makes one exchange, read() pairs two of them, and word() repeats the pair until it
 * succeeds or its tries run out.
 */
#include "operations/ConfirmedRead.h"

#include "link/Link.h"

ReadResult ConfirmedRead::once(std::uint32_t address, Word& word) {
    QByteArray request = rtu::readWordFrame(address);
    const rtu::Exchange exchange =
        m_link.Transact(request, rtu::kReadWordLength, m_replyBytes, rtu::kShortTimeoutSeconds,
                        Link::ReplyEnd::AfterQuietLine);
    switch (rtu::judgeDataReply(exchange, m_replyBytes)) {
        case rtu::Verdict::Acknowledged:
            break;
        case rtu::Verdict::NoReply:
            return ReadResult::ExchangeFailed;
        case rtu::Verdict::Refused:
        case rtu::Verdict::Unexpected:
            return ReadResult::WrongReply;
    }
    // The reply carries the byte of the word's own address last, so the two are swapped into
    // address order.
    word = {m_replyBytes[3], m_replyBytes[2]};
    return ReadResult::Value;
}

ReadResult ConfirmedRead::read(std::uint32_t address, int tries, Word& word) {
    Word first{};
    ReadResult result = ReadResult::ExchangeFailed;
    // Only a missing reply is tried again; a wrong one ends the loop, as does a lost port.
    for (int t = 0; t < tries && result == ReadResult::ExchangeFailed && !m_link.portLost(); ++t) {
        result = once(address, first);
    }
    if (result != ReadResult::Value) {
        return result;
    }
    // A reply that came late to the exchange before looks like any other; the same word read
    // again right after cannot be faked by the same stray reply.
    Word second{};
    // The confirming read gets a single exchange, whatever `tries` was.
    const ReadResult confirm = once(address, second);
    if (confirm == ReadResult::ExchangeFailed) {
        return confirm;
    }
    if (confirm != ReadResult::Value || second != first) {
        return ReadResult::Unconfirmed;
    }
    word = first;
    return ReadResult::Value;
}

std::optional<ConfirmedRead::Word> ConfirmedRead::word(std::uint32_t address, int tries) {
    for (int t = 0; t < tries && !m_link.portLost(); ++t) {
        Word value{};
        // Each try is a complete pair, so wrong and unconfirmed replies are retried too; 3 tries
        // make at most 6 exchanges.
        if (read(address, 1, value) == ReadResult::Value) {
            return value;
        }
    }
    return std::nullopt;
}

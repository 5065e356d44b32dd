#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "link/RtuProtocol.h"

class Link;

enum class ReadResult {
    Value,           // read twice alike
    WrongReply,      // a reply that is not a read-word reply
    ExchangeFailed,  // no complete reply in time, or the port failed
    Unconfirmed,     // the second read of the word differed from the first, or failed
};

// Reads of single words that a late reply cannot fake: the protocol has no sequence numbers, so
// each word is read twice in a row and counts only when both reads agree. Both wait for a quiet
// line after the reply.
class ConfirmedRead {
public:
    // The byte at the address, then the byte at address + 1.
    using Word = std::array<std::uint8_t, 2>;

    explicit ConfirmedRead(Link& link) : m_link(link) {}

    // The word's first read is sent again (up to `tries` in all) only while its exchange fails;
    // a wrong reply ends it. Then one read to confirm it.
    ReadResult read(std::uint32_t address, int tries, Word& word);
    // Up to `tries` confirmed reads, until one gives the word.
    std::optional<Word> word(std::uint32_t address, int tries);

private:
    ReadResult once(std::uint32_t address, Word& word);

    Link& m_link;
    ReplyBytes m_replyBytes{};
};

#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "link/RtuProtocol.h"

class Link;

// Reads of single words that a late reply cannot fake: the protocol has no sequence numbers, so
// each word is read twice in a row and counts only when both reads agree. Both wait for a quiet
// line after the reply.
class ConfirmedRead {
public:
    static constexpr int kTimeoutSeconds = 1;

    explicit ConfirmedRead(Link& link) : m_link(link) {}

    // The byte at address, then the byte at address + 1; empty when `tries` pairs of reads all
    // failed, gave a reply that is not a read-word reply, or disagreed.
    std::optional<std::array<std::uint8_t, 2>> word(std::uint32_t address, int tries);

    // The port went away during an exchange: no later exchange can succeed.
    bool portLost() const { return m_portLost; }

private:
    std::optional<std::array<std::uint8_t, 2>> once(std::uint32_t address);

    Link& m_link;
    ReplyBytes m_replyBytes{};
    bool m_portLost = false;
};

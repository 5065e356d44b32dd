#include "operations/ConfirmedRead.h"

#include "link/Link.h"
#include "operations/PortLoss.h"

std::optional<std::array<std::uint8_t, 2>> ConfirmedRead::once(std::uint32_t address) {
    QByteArray request = rtu::readWordFrame(address);
    m_link.Transact(request, rtu::kReadWordLength, m_replyBytes, kTimeoutSeconds,
                    Link::ReplyEnd::AfterQuietLine);
    if (rtu::exchangeFailed(request)) {
        m_portLost = ::portLost(m_link);
        return std::nullopt;
    }
    if (!rtu::isReadWordReply(request, m_replyBytes)) {
        return std::nullopt;
    }
    return std::array<std::uint8_t, 2>{m_replyBytes[3], m_replyBytes[2]};
}

std::optional<std::array<std::uint8_t, 2>> ConfirmedRead::word(std::uint32_t address, int tries) {
    for (int t = 0; t < tries && !m_portLost; ++t) {
        const auto first = once(address);
        if (!first) {
            continue;
        }
        const auto second = m_portLost ? std::nullopt : once(address);
        if (second && *second == *first) {
            return first;
        }
    }
    return std::nullopt;
}

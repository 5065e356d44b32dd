#include "operations/ConfigurationErase.h"

#include "link/Link.h"

namespace {
bool eraseAcknowledged(Link& link, ReplyBytes& replyBytes, std::uint32_t sector) {
    QByteArray request = rtu::eraseSectorFrame(sector);
    const rtu::Exchange exchange =
        link.Transact(request, rtu::kAckLength, replyBytes, rtu::kShortTimeoutSeconds,
                      Link::ReplyEnd::AfterQuietLine);
    return rtu::judgeAcknowledgement(exchange, replyBytes) == rtu::Verdict::Acknowledged;
}
}  // namespace

bool EraseConfigurationSectors(Link& link) {
    ReplyBytes replyBytes{};
    for (int tries = 0; tries < kConfigurationEraseTries;) {
        const bool lowErased = eraseAcknowledged(link, replyBytes, rtu::kConfigurationSectorLow);
        // A port that went away stays away: more frames would only repeat its warning.
        if (link.portLost()) {
            return false;
        }
        link.processEvents();
        const bool highErased = eraseAcknowledged(link, replyBytes, rtu::kConfigurationSectorHigh);
        if (lowErased && highErased) {
            link.processEvents();
            return true;
        }
        if (link.portLost()) {
            return false;
        }
        ++tries;
        link.processEvents();
    }
    return false;
}

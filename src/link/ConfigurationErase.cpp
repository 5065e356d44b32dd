/*
 * Erases both configuration sectors over the link, trying up to kConfigurationEraseTries times
 * until one try has both requests acknowledged.
 */
#include "link/ConfigurationErase.h"

#include "link/Link.h"

namespace {
constexpr int kEraseTimeoutSeconds = 1;

bool eraseAcknowledged(Link& link, ReplyBytes& replyBytes, std::uint32_t sector) {
    QByteArray request = rtu::eraseSectorFrame(sector);
    link.Transact(request, rtu::kAckLength, replyBytes, kEraseTimeoutSeconds);
    return rtu::isAcknowledgement(request, replyBytes);
}
}  // namespace

bool EraseConfigurationSectors(Link& link) {
    ReplyBytes replyBytes{};
    for (int tries = 0; tries < kConfigurationEraseTries;) {
        // Both sectors are requested on every try, whatever the first answer was, and an
        // acknowledgement does not carry over: if only the high sector fails, the low one is
        // erased again.
        const bool lowErased = eraseAcknowledged(link, replyBytes, rtu::kConfigurationSectorLow);
        link.processEvents();
        const bool highErased = eraseAcknowledged(link, replyBytes, rtu::kConfigurationSectorHigh);
        if (lowErased && highErased) {
            link.processEvents();
            return true;
        }
        ++tries;
        link.processEvents();
    }
    return false;
}

#include "operations/RestoreConfiguration.h"

#include "link/ConfigurationErase.h"
#include "link/Link.h"
#include "operations/BusyState.h"
#include "operations/Panel.h"

namespace {
using namespace restore;

bool readMac(Link& link, ReplyBytes& replyBytes, std::array<std::uint8_t, 6>& mac) {
    for (int i = 0; i < 3; ++i) {
        if (config::readWord(link, replyBytes, rtu::kMacAddress + 2 * i, i == 0 ? config::kTries : 1,
                             &mac[2 * i], &mac[2 * i + 1]) != config::ReadResult::Value) {
            return false;
        }
    }
    return true;
}

bool readNetwork(Link& link, ReplyBytes& replyBytes, std::array<std::uint8_t, 12>& network) {
    for (int i = 0; i < 6; ++i) {
        if (config::readWord(link, replyBytes, rtu::kIpAddress + 2 * i, 1, &network[2 * i],
                             &network[2 * i + 1]) != config::ReadResult::Value) {
            return false;
        }
    }
    return true;
}

bool restoreBlock(Link& link, Panel& panel, const config::Configuration& saved, bool force) {
    ReplyBytes replyBytes{};
    config::Configuration current;
    if (!readMac(link, replyBytes, current.mac) || !readNetwork(link, replyBytes, current.network)) {
        return false;
    }
    std::uint8_t node = 0;
    std::uint8_t unused = 0;
    if (config::readWord(link, replyBytes, rtu::kNodeAddress, 1, &unused, &node) !=
        config::ReadResult::Value) {
        return false;
    }
    current.node = node;
    const bool erased = std::all_of(current.mac.begin(), current.mac.end(),
                                    [](std::uint8_t b) { return b == 0xFF; });
    if (!erased && current.mac != saved.mac && !force) {
        panel.warn(QStringLiteral("The RTU holds the MAC address %1, not %2: this configuration "
                                  "belongs to another RTU. Nothing was written.")
                       .arg(config::macText(current.mac), config::macText(saved.mac)));
        return false;
    }
    // What the block holds now is kept too, before it is erased.
    QString error;
    if (!config::appendRecoveryLine(link, current, &error)) {
        panel.warn(error);
        return false;
    }
    EraseConfigurationSectors(link);
    return config::writeWithTries(link, replyBytes, rtu::kMacAddress, saved.macBytes()) &&
           config::writeWithTries(link, replyBytes, rtu::kIpAddress, saved.networkBytes()) &&
           config::writeWithTries(link, replyBytes, rtu::kNodeAddress,
                                  QByteArray(2, char(saved.node.value_or(0xFF))));
}
}  // namespace

bool RestoreConfiguration(Link& link, Panel& panel, const config::Configuration& saved,
                          bool force) {
    BusyState busy(link, panel);
    panel.setStatus(kWorking, Colour::Yellow);
    if (restoreBlock(link, panel, saved, force)) {
        panel.setStatus(kComplete, Colour::Green);
        return true;
    }
    panel.setStatus(kFailed, Colour::Red);
    return false;
}

#include "operations/IpAddressDownload.h"

#include <QStringList>

#include "link/ConfigurationErase.h"
#include "link/Link.h"
#include "operations/BusyState.h"
#include "operations/ConfigurationSteps.h"
#include "operations/Panel.h"

namespace ipDownload {

bool IsMalformedDottedAddress(const QString& text) {
    int counter = 0;
    bool malformed = false;
    for (QChar c : text) {
        if (c != QLatin1Char('.')) {
            ++counter;
        } else if (counter == 0 || counter > 3) {
            malformed = true;
        } else {
            counter = 0;
        }
    }
    return malformed;
}

std::optional<std::array<std::uint8_t, 4>> convertDottedAddress(const QString& text) {
    // A group runs to the next "." or the end but takes at most four characters; what follows
    // the fourth group is ignored.
    constexpr int kLongestGroup = 4;
    std::array<std::uint8_t, 4> bytes{};
    qsizetype position = 0;
    for (int i = 0; i < 4; ++i) {
        qsizetype end = text.indexOf(QLatin1Char('.'), position);
        if (end < 0) {
            if (i < 3) {
                return std::nullopt;  // fewer than four groups
            }
            end = text.size();
        }
        const QString group = text.mid(position, std::min<qsizetype>(end - position, kLongestGroup));
        if (group.isEmpty() ||
            !std::all_of(group.begin(), group.end(), [](QChar c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        const int value = group.toInt();
        if (value > 255) {
            return std::nullopt;
        }
        bytes[i] = std::uint8_t(value);
        position = end + 1;
    }
    return bytes;
}

}  // namespace ipDownload

namespace {
using namespace ipDownload;

struct AddressField {
    Field field;
    const QString& message;
};

const std::array<AddressField, 3> kFields{{
    {Field::NewIp, kEnterIp},
    {Field::NewSubNetMask, kEnterMask},
    {Field::NewDefaultGateway, kEnterGateway},
}};

void colourAll(Panel& panel, Colour colour) {
    for (const AddressField& f : kFields) {
        panel.setColour(f.field, colour);
    }
}

// Checks the three texts in order and converts them; shows the first failure.
std::optional<std::array<std::uint8_t, 12>> validate(Panel& panel, const QString (&texts)[3]) {
    std::array<std::uint8_t, 12> network{};
    for (int i = 0; i < 3; ++i) {
        const QString& text = texts[i];
        const bool badLength = text.size() < kMinimumLength || text.size() > kMaximumLength;
        // Texts that pass the dot rule but cannot become four bytes are refused here too, before
        // anything is read or erased.
        const auto bytes = badLength || IsMalformedDottedAddress(text)
                               ? std::nullopt
                               : convertDottedAddress(text);
        if (!bytes) {
            panel.setStatus(kFields[i].message, Colour::Red);
            if (badLength || !IsMalformedDottedAddress(text)) {
                panel.setColour(kFields[i].field, Colour::Red);
            }
            return std::nullopt;
        }
        std::copy(bytes->begin(), bytes->end(), network.begin() + i * 4);
    }
    return network;
}

bool readBack(Link& link, ReplyBytes& replyBytes, config::Configuration& read) {
    std::uint8_t node = 0;
    std::uint8_t unused = 0;
    const bool ok =
        config::readWord(link, replyBytes, rtu::kMacAddress, config::kTries, &read.mac[0],
                         &read.mac[1]) == config::ReadResult::Value &&
        config::readWord(link, replyBytes, 0x005FF2, 1, &read.mac[2], &read.mac[3]) ==
            config::ReadResult::Value &&
        config::readWord(link, replyBytes, 0x005FF4, 1, &read.mac[4], &read.mac[5]) ==
            config::ReadResult::Value &&
        config::readWord(link, replyBytes, rtu::kNodeAddress, 1, &unused, &node) ==
            config::ReadResult::Value;
    read.node = node;
    return ok;
}

bool download(Link& link, Panel& panel, const std::array<std::uint8_t, 12>& network) {
    ReplyBytes replyBytes{};
    config::Configuration read;
    if (!readBack(link, replyBytes, read)) {
        return false;
    }
    // The record holds what the block is to hold: the MAC and node read, the new settings.
    read.network = network;
    QString error;
    if (!config::appendRecoveryLine(link, read, &error)) {
        panel.warn(error);
        return false;
    }
    EraseConfigurationSectors(link);
    const QByteArray node(2, char(*read.node));
    if (!config::writeWithTries(link, replyBytes, rtu::kMacAddress, read.macBytes()) ||
        !config::writeWithTries(link, replyBytes, rtu::kNodeAddress, node)) {
        return false;
    }
    const QByteArray networkBytes(reinterpret_cast<const char*>(network.data()), int(network.size()));
    return config::writeWithTries(link, replyBytes, rtu::kIpAddress, networkBytes, [&](bool ok) {
        if (ok) {
            panel.setStatus(kComplete, Colour::Green);
            colourAll(panel, Colour::Green);
        } else {
            panel.setStatus(kTryFailed, Colour::Red);
            panel.setColour(Field::NewIp, Colour::Red);
        }
    });
}
}  // namespace

bool SaveIpAddress(Link& link, Panel& panel) {
    BusyState busy(link, panel);
    const QString texts[3] = {panel.text(Field::NewIp), panel.text(Field::NewSubNetMask),
                              panel.text(Field::NewDefaultGateway)};
    panel.setStatus(kWorking, Colour::Yellow);
    const auto network = validate(panel, texts);
    if (!network) {
        return false;
    }
    if (download(link, panel, *network)) {
        return true;
    }
    panel.setStatus(kFailed, Colour::Red);
    colourAll(panel, Colour::Red);
    return false;
}

/*
 * Checks three typed addresses and writes them to the RTU's configuration block. SaveIpAddress()
 * passes the texts to validate(), which stops at the first bad one before a ConfigurationBlock
 * exists, then download() reads the MAC and node address, joins them with the new settings and
 * rewrites the block. The three texts, kFields and config::Address share one order, because a
 * single index runs through them all.
 */
#include "operations/IpAddressDownload.h"

#include "operations/ConfigurationBlock.h"
#include "operations/OperationEvents.h"

namespace ip_download {

// `counter` holds the characters since the last dot and is judged only when the next dot comes.
// "1..2.3" fails at its second dot with 0, "1234.5.6.7" at its first with 4. What follows the last
// dot is not judged, so "1.2.3.4567" passes here and is left to rtu::Ipv4::fromTyped.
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

std::optional<rtu::Ipv4> acceptedAddress(const QString& text) {
    if (text.size() < kMinimumLength || text.size() > kMaximumLength ||
        IsMalformedDottedAddress(text)) {
        return std::nullopt;
    }
    return rtu::Ipv4::fromTyped(text);
}

QString addressProblem(const QString& what, const QString& text) {
    return QStringLiteral(
               "%1 \"%2\" is not valid: four whole numbers from 0 to 255 joined by dots, %3 to "
               "%4 characters")
        .arg(what, text)
        .arg(kMinimumLength)
        .arg(kMaximumLength);
}

}  // namespace ip_download

namespace {
using namespace ip_download;

struct AddressField {
    Field field;
    const QString& message;
    const QString& name;
};

// Row i must describe text i in SaveIpAddress and the address that config::Address(i) names;
// moving a row alone would put the message and colour on the wrong box.
const std::array<AddressField, 3> kFields{{
    {Field::NewIp, kEnterIp, kIpName},
    {Field::NewSubNetMask, kEnterMask, kMaskName},
    {Field::NewDefaultGateway, kEnterGateway, kGatewayName},
}};

void colourAll(OperationEvents& events, Colour colour) {
    for (const AddressField& f : kFields) {
        events.mark(f.field, colour);
    }
}

// Checks the three texts in order and converts them; shows the first failure.
std::optional<config::Network> validate(OperationEvents& events, const QString (&texts)[3]) {
    config::Network network{};
    for (int i = 0; i < 3; ++i) {
        const QString& text = texts[i];
        const bool badLength = text.size() < kMinimumLength || text.size() > kMaximumLength;
        // Texts that pass the dot rule but cannot become four bytes are refused here too, before
        // anything is read or erased.
        const std::optional<rtu::Ipv4> address = acceptedAddress(text);
        if (!address) {
            events.stage(kFields[i].message, Colour::Red);
            events.failure(addressProblem(kFields[i].name, text));
            if (badLength || !IsMalformedDottedAddress(text)) {
                events.mark(kFields[i].field, Colour::Red);
            }
            return std::nullopt;
        }
        config::setAddress(network, config::Address(i), *address);
    }
    return network;
}

bool download(const OperationContext& op, config::ConfigurationBlock& block,
              const config::Network& network) {
    using config::Part;
    OperationEvents& events = op.events;
    config::Configuration target;
    // The MAC and node address must be known before the rewrite, which writes them back along with
    // the network; without them nothing is rewritten.
    if (block.read({Part::Mac, Part::Node}, target, config::OnUnreadWord::Stop) !=
        rtu::Status::Ok) {
        return false;
    }
    // The record holds what the block is to hold: the MAC and node read, the new settings.
    target.network = network;
    // Handed to rewrite() to report a try: an unacknowledged one shows on the New IP box alone, an
    // acknowledged one shows nothing.
    const auto showTry = [&events](bool acknowledged) {
        if (!acknowledged) {
            events.stage(kTryFailed, Colour::Red);
            events.mark(Field::NewIp, Colour::Red);
        }
    };
    QString problem;
    const config::Outcome outcome =
        block.rewrite(target, target, {Part::Mac, Part::Node, Part::Network}, showTry, &problem);
    if (outcome == config::Outcome::NotRecorded) {
        events.warn(problem);
    }
    if (outcome != config::Outcome::Complete) {
        return false;
    }
    events.stage(kComplete, Colour::Green);
    colourAll(events, Colour::Green);
    return true;
}
}  // namespace

bool SaveIpAddress(const OperationContext& op, const ip_download::Typed& typed) {
    OperationEvents& events = op.events;
    const QString texts[3] = {typed.ip, typed.subnetMask, typed.defaultGateway};
    events.stage(kWorking, Colour::Yellow);
    const auto network = validate(events, texts);
    // Returning here keeps the "Enter ..." stage from validate() as the last one shown; the
    // general failure stage below would replace it and drop the reason.
    if (!network) {
        return false;
    }
    config::ConfigurationBlock block(op);
    if (download(op, block, *network)) {
        return true;
    }
    // Reached from every failure in download(), which leaves the closing stage to this place. The
    // next step is told after it, once the outcome is shown.
    events.stage(kFailed, Colour::Red);
    colourAll(events, Colour::Red);
    block.tellNextStep();
    return false;
}

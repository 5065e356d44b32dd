/*
 * Reads the RTU's settings one word at a time and fills a box for each value as its reply comes.
 * ReadCurrentSettings hands readAll to the attempt loop; each run stores values in one shared
 * Readout, and the text of every box is made from those stored values by boxText. The Readout
 * outlives the attempts, so a value from an earlier attempt stays when a later one breaks off
 * before reaching it. A wrong reply fails the attempt but lets it read on, while silence or a lost
 * port ends it at once.
 */
#include "operations/ReadCurrentSettings.h"

#include "operations/OperationEvents.h"

namespace {

using Word = rtu::Word;

// Only zero is padded: 0 gives "00", while 5 gives "5" and 10 gives "10".
QString decimalByte(std::uint8_t byte) {
    return byte == 0 ? QStringLiteral("00") : QString::number(byte);
}

QString hexWord(Word word) {
    QString text;
    AppendHexWord(text, word);
    return text;
}

// The words that came, each followed by "." but the group's last, which is followed by `end`.
template <std::size_t Bytes>
QString groupText(const WordGroup<Bytes>& group, void (*append)(QString&, Word),
                  QLatin1String end = QLatin1String()) {
    QString text;
    for (std::size_t i = 0; i < group.words.size(); ++i) {
        if (group.words[i]) {
            append(text, *group.words[i]);
            text += i + 1 < group.words.size() ? QLatin1String(".") : end;
        }
    }
    return text;
}

QString baseTypeText(BaseType baseType) {
    return baseType == BaseType::FourSlot ? readout::kFourSlotBase : readout::kEightSlotBase;
}

QString nodeAddressText(const NodeAddress& node) {
    const auto* downloaded = std::get_if<std::uint8_t>(&node);
    return downloaded ? QString::number(*downloaded) : readout::kSetByRotarySwitches;
}

// Keeps "never read" apart from "read but empty": an empty optional stays empty, while a group
// whose words all got wrong replies still gives a text, one without characters.
template <typename T, typename Format>
std::optional<QString> textOf(const std::optional<T>& value, Format format) {
    return value ? std::optional<QString>(format(*value)) : std::nullopt;
}

// One attempt's reads. The boxes fill as the replies come, from the values kept in `shown`.
class Attempt {
public:
    Attempt(rtu::RtuClient& client, Readout& shown, OperationEvents& events)
        : m_rtu(client), m_shown(shown), m_events(events) {}

    // Reads the group's words, then fills its box with those that came. False when the attempt
    // ended before.
    template <std::size_t Bytes>
    bool group(std::uint32_t address, std::optional<WordGroup<Bytes>> Readout::*into, Field field) {
        // Filled locally and stored only after the loop, so an attempt that ends partway leaves an
        // earlier attempt's group whole instead of mixing the two.
        WordGroup<Bytes> group;
        for (std::size_t i = 0; i < group.words.size(); ++i) {
            // Words lie two bytes apart: the six bytes of a MAC address are read at offsets 0, 2
            // and 4.
            if (!read(address + std::uint32_t(2 * i), group.words[i])) {
                return false;
            }
        }
        // Replaces the earlier group outright, even where a word that came last time is missing
        // now.
        m_shown.*into = group;
        show(field);
        return true;
    }

    // Reads one word and fills the box when `meaning` makes something of it. False when the
    // attempt ended.
    template <typename T, typename Meaning>
    bool word(std::uint32_t address, std::optional<T> Readout::*into, Field field,
              Meaning meaning) {
        std::optional<Word> got;
        if (!read(address, got)) {
            return false;
        }
        // `meaning` may return a plain value or an optional. With nothing to store, after a wrong
        // reply or for a word that names no base, the earlier value and its box stay as they are.
        // An unknown base word does not fail the attempt by itself; only the wrong reply does.
        if (const std::optional<T> meant = got ? std::optional<T>(meaning(*got)) : std::nullopt) {
            m_shown.*into = meant;
            show(field);
        }
        return true;
    }

    // An early end outranks a wrong reply: a refused word followed by a lost port gives Stop, not
    // Failed. Complete needs every read to have been answered with a word.
    AttemptOutcome outcome() const {
        return m_ended.value_or(m_wrongReply ? AttemptOutcome::Failed : AttemptOutcome::Complete);
    }

private:
    // A wrong reply leaves `word` empty and the attempt goes on, failed; false when it ends.
    bool read(std::uint32_t address, std::optional<Word>& word) {
        const rtu::Result<Word> read = m_rtu.readWord(address, rtu::rules::kReadOnce);
        switch (read.status) {
            case rtu::Status::Ok:
                word = read.value;
                return true;
            case rtu::Status::Refused:
            case rtu::Status::Unexpected:
                m_wrongReply = true;
                return true;
            case rtu::Status::PortLost:
                // Stop instead of Failed, because every later exchange on a closed port would fail
                // too and another attempt could gain nothing.
                m_ended = AttemptOutcome::Stop;
                return false;
            case rtu::Status::NoReply:
            case rtu::Status::Unconfirmed:  // as a time-out does: nothing unconfirmed shows
                m_ended = AttemptOutcome::Failed;
                return false;
        }
        return false;
    }

    // Dereferences without a check, so the value behind `field` must already be stored. Both
    // callers store first, and they rely on being given a member and a field that belong together.
    void show(Field field) { m_events.value(field, *readout::boxText(m_shown, field)); }

    rtu::RtuClient& m_rtu;
    Readout& m_shown;
    OperationEvents& m_events;
    bool m_wrongReply = false;
    // Empty while the attempt runs and after one that got through all its reads.
    std::optional<AttemptOutcome> m_ended;
};

AttemptOutcome readAll(rtu::RtuClient& client, Readout& shown, OperationEvents& events) {
    const auto same = [](Word word) { return word; };
    // A new Attempt for each run, so that a wrong reply or an early end of the last run does not
    // count against this one.
    Attempt attempt(client, shown, events);
    // Each read stops the chain where the attempt ends.
    attempt.group(rtu::kMacAddress, &Readout::macAddress, Field::MacAddress) &&
        attempt.word(rtu::kKernelVersion, &Readout::kernelVersion, Field::KernelVersion, same) &&
        attempt.word(rtu::kBaseType, &Readout::baseType, Field::BaseType, readout::baseTypeOf) &&
        attempt.word(rtu::kMainVersion, &Readout::mainVersion, Field::MainVersion, same) &&
        attempt.group(rtu::kIpAddress, &Readout::ipAddress, Field::CurrentIp) &&
        attempt.group(rtu::kSubnetMask, &Readout::subnetMask, Field::CurrentSubNetMask) &&
        attempt.group(rtu::kDefaultGateway, &Readout::defaultGateway,
                      Field::CurrentDefaultGateway) &&
        attempt.word(rtu::kNodeAddress, &Readout::nodeAddress, Field::DownloadedNodeAddress,
                     readout::nodeAddressOf);
    // The chain's own result is dropped: it is true even when some replies were wrong, and only
    // outcome() tells that apart from a complete read.
    return attempt.outcome();
}
}  // namespace

void AppendHexWord(QString& text, Word word) {
    text += rtu::versionText(word);
}

void AppendDecimalWord(QString& text, Word word) {
    text += decimalByte(word[0]) + QLatin1Char('.') + decimalByte(word[1]);
}

namespace readout {

// Both bytes must match; {0x01, 0x01} names no base although its first byte fits the eight slot
// word.
std::optional<BaseType> baseTypeOf(Word word) {
    if (word == kFourSlotBaseWord) {
        return BaseType::FourSlot;
    }
    if (word == kEightSlotBaseWord) {
        return BaseType::EightSlot;
    }
    return std::nullopt;
}

NodeAddress nodeAddressOf(Word word) {
    // The block holds the address twice; the readout shows the copy at the higher address.
    const std::uint8_t node = word[1];
    // Both bounds are included: 100 and 254 are downloaded addresses, 99 and 255 leave the node to
    // the switches.
    if (node >= kFirstDownloadedNode && node <= kLastDownloadedNode) {
        return node;
    }
    return SetByRotarySwitches{};
}

std::optional<QString> boxText(const Readout& readout, Field field) {
    // The parameter is generic so that one lambda serves the six-byte MAC group as well as the
    // four-byte addresses.
    const auto hexGroup = [](const auto& group) { return groupText(group, AppendHexWord); };
    const auto decimalGroup = [](const auto& group) { return groupText(group, AppendDecimalWord); };
    switch (field) {
        case Field::MacAddress:
            return textOf(readout.macAddress, hexGroup);
        case Field::KernelVersion:
            return textOf(readout.kernelVersion, hexWord);
        case Field::BaseType:
            return textOf(readout.baseType, baseTypeText);
        case Field::MainVersion:
            return textOf(readout.mainVersion, hexWord);
        case Field::CurrentIp:
            // The one box whose text ends in a blank.
            return textOf(readout.ipAddress, [](const WordGroup<4>& group) {
                return groupText(group, AppendDecimalWord, QLatin1String(" "));
            });
        case Field::CurrentSubNetMask:
            return textOf(readout.subnetMask, decimalGroup);
        case Field::CurrentDefaultGateway:
            return textOf(readout.defaultGateway, decimalGroup);
        case Field::DownloadedNodeAddress:
            return textOf(readout.nodeAddress, nodeAddressText);
        case Field::RtuAddress:
        case Field::NewIp:
        case Field::NewSubNetMask:
        case Field::NewDefaultGateway:
            break;
    }
    return std::nullopt;
}

}  // namespace readout

Readout ReadCurrentSettings(const OperationContext& op) {
    using namespace readout;
    op.events.stage(kWorking, Colour::Yellow);

    Readout shown;
    // Only `complete` waits for the loop's verdict. The other members fill during the attempts, so
    // a Readout that is not complete can still hold values.
    shown.complete = runAttempts(kAttemptPlan, {kRetrying, kFailed, kComplete}, op.events,
                                 [&] { return readAll(op.rtu, shown, op.events); });
    return shown;
}

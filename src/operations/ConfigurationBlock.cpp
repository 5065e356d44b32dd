/*
 * Reads the configuration block word by word and replaces it under a strict order: recovery line,
 * erase, writes, read-back. Status results of reads, writes and the erase pass through noted(),
 * which remembers a lost port for the caller. The erase also leaves flags behind, from which the
 * advice after a failure is chosen.
 */
#include "operations/ConfigurationBlock.h"

#include <algorithm>

#include "operations/ConfigurationErase.h"
#include "operations/OperationEvents.h"
#include "operations/RecoveryFile.h"

namespace config {

namespace {

// The first address of a part and its length in words, not bytes.
struct Span {
    std::uint32_t first;
    int words;
};

// Byte lengths are halved because reads go by the word. The node takes a whole word although its
// value is one byte.
Span spanOf(Part part) {
    switch (part) {
        case Part::Mac:
            return {rtu::kMacAddress, rtu::kMacAddressLength / 2};
        case Part::Network:
            return {rtu::kIpAddress, rtu::kNetworkLength / 2};
        case Part::Node:
            break;
    }
    return {rtu::kNodeAddress, 1};
}

// A confirmed word into its place in the configuration.
void store(Part part, int index, const rtu::Word& word, Configuration& c) {
    switch (part) {
        case Part::Mac:
            // Word `index` fills bytes 2 * index and 2 * index + 1, so word 2 lands in bytes 4 and
            // 5.
            std::copy(word.begin(), word.end(), c.mac.begin() + 2 * index);
            return;
        case Part::Network:
            std::copy(word.begin(), word.end(), c.network.begin() + 2 * index);
            return;
        case Part::Node:
            c.node = word[1];  // the byte at the word's second address
            return;
    }
}

QByteArray dataOf(Part part, const Configuration& c) {
    switch (part) {
        case Part::Mac:
            return c.macBytes();
        case Part::Network:
            return c.networkBytes();
        case Part::Node:
            break;
    }
    // The node byte is sent twice to fill its word, and a missing node is sent as 0xFF in both
    // bytes. The read-back in rewrite() expects exactly this.
    return QByteArray(2, char(c.node.value_or(0xFF)));
}

}  // namespace

rtu::Status ConfigurationBlock::read(std::initializer_list<Part> parts, Configuration& into,
                                     OnUnreadWord onUnread) {
    using rtu::Status;
    // Keeps the latest failure that was passed over; later good words do not reset it, so Ok means
    // that no word failed.
    Status phase = Status::Ok;
    bool firstWord = true;
    for (Part part : parts) {
        const Span span = spanOf(part);
        for (int i = 0; i < span.words; ++i) {
            const rtu::Result<rtu::Word> word =
                m_rtu.readWord(span.first + 2 * std::uint32_t(i),
                               firstWord ? rtu::rules::kReadFirstOfBlock : rtu::rules::kReadOnce);
            const Status result = noted(word.status);
            // Where the phase goes on, the first word's tries count as one read: none of them
            // answered marks the phase failed like a wrong reply does.
            const bool wrongReply = result == Status::Refused || result == Status::Unexpected;
            const bool goOn = onUnread == OnUnreadWord::GoOn &&
                              (wrongReply || (firstWord && result == Status::NoReply));
            // Cleared before the `continue` below, so that only the first word of the whole call,
            // not of each part, gets the longer tries.
            firstWord = false;
            if (goOn) {
                phase = result;
                continue;
            }
            if (result != Status::Ok) {
                return result;
            }
            store(part, i, word.value, into);
            // Configuration keeps only the second byte of the node word, so the whole word is held
            // here for rewrite() to compare both.
            if (part == Part::Node) {
                m_nodeWord = word.value;
            }
        }
    }
    return phase;
}

// True only when the write was acknowledged. `onTry` may be empty; otherwise it hears of each send
// as acknowledged or not.
bool ConfigurationBlock::write(Part part, const Configuration& values,
                               const std::function<void(bool)>& onTry) {
    const auto onSend = [&onTry](rtu::Status status) {
        if (onTry) {
            onTry(status == rtu::Status::Ok);
        }
    };
    return noted(m_rtu
                     .writeBytes(spanOf(part).first, dataOf(part, values),
                                 rtu::rules::kConfigurationWrite, onSend)
                     .status) == rtu::Status::Ok;
}

Outcome ConfigurationBlock::rewrite(const Configuration& target, const Configuration& record,
                                    std::initializer_list<Part> order,
                                    const std::function<void(bool)>& onLastWriteTry,
                                    QString* problem) {
    // Set only once the line has been appended, so a failed append is tried again by the next
    // rewrite(), while a repeated rewrite after a success adds no second line.
    if (!m_recorded) {
        if (!beforeChange(m_op, problem) ||
            !recovery::append(m_op.recoveryPath, m_op.device, record, problem)) {
            return Outcome::NotRecorded;
        }
        m_recorded = true;
    }
    // One sector erased is a block broken.
    noted(EraseConfigurationSectors(m_rtu, [this](rtu::Status sent) {
              m_erased = m_erased || sent == rtu::Status::Ok;
              // Any status but a refusal counts, including no reply, since the command may have
              // been carried out unheard.
              m_mayBeErased = m_mayBeErased || sent != rtu::Status::Refused;
          }).status);
    for (auto part = order.begin(); part != order.end(); ++part) {
        // Earlier parts get an empty function, so the caller's callback hears only of the part
        // that ends the order.
        const bool last = part + 1 == order.end();
        if (!write(*part, target, last ? onLastWriteTry : std::function<void(bool)>())) {
            return Outcome::WriteFailed;
        }
    }
    // An acknowledgement names no frame: only the block itself tells what was written.
    Configuration held;
    if (read({Part::Mac, Part::Network, Part::Node}, held, OnUnreadWord::Stop) != rtu::Status::Ok) {
        return Outcome::Differs;
    }
    Configuration expected = target;
    // A target without a node was written as 0xFF, and read() always stores a value for the node,
    // so an empty optional would never compare equal.
    expected.node = target.node.value_or(0xFF);
    // `held.node` covers only the second byte; this catches a first byte that differs from it.
    const bool bothNodeBytes = m_nodeWord[0] == m_nodeWord[1];
    return held == expected && bothNodeBytes ? Outcome::Complete : Outcome::Differs;
}

void ConfigurationBlock::tellNextStep() const {
    // The reads before the erase were answered, so an unanswered erase may have been carried out.
    if (m_erased || (m_mayBeErased && m_rtu.heard().framed > 0)) {
        m_op.events.nextStep(m_erased ? kBlockErased : kBlockMayBeErased);
    }
}

QByteArray Configuration::macBytes() const {
    return QByteArray(reinterpret_cast<const char*>(mac.data()), int(mac.size()));
}

QByteArray Configuration::networkBytes() const {
    return QByteArray(reinterpret_cast<const char*>(network.data()), int(network.size()));
}

// The enum's order is the layout of the network bytes: SubnetMask is 1, so its address starts one
// address length in.
rtu::Ipv4 addressIn(const Network& network, Address which) {
    rtu::Ipv4::Bytes bytes{};
    std::copy_n(network.begin() + int(which) * rtu::kIpv4Length, bytes.size(), bytes.begin());
    return rtu::Ipv4(bytes);
}

void setAddress(Network& network, Address which, const rtu::Ipv4& address) {
    std::copy(address.bytes().begin(), address.bytes().end(),
              network.begin() + int(which) * rtu::kIpv4Length);
}

QString nodeText(const std::optional<std::uint8_t>& node) {
    return node ? rtu::Node(*node).text() : QStringLiteral("-");
}

}  // namespace config

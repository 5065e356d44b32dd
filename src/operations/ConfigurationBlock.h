#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>

#include "operations/OperationContext.h"
#include "rtu/RtuClient.h"
#include "rtu/RtuProtocol.h"

// The RTU's configuration block (MAC address, network settings, node address) and the one
// sequence that changes it: confirmed reads, a recovery line, the erase, the writes, a read-back.
// The MAC address exists nowhere else once the block is erased, so nothing is written back that
// was not read twice alike, nothing is erased before the recovery line is on disk, and nothing
// counts as done before the block has been read back.
namespace config {

using MacAddress = rtu::Mac;
static_assert(rtu::Mac::kLength == rtu::kMacAddressLength);
// IP address, subnet mask, default gateway
using Network = std::array<std::uint8_t, rtu::kNetworkLength>;
enum class Address { Ip, SubnetMask, DefaultGateway };
rtu::Ipv4 addressIn(const Network& network, Address which);
void setAddress(Network& network, Address which, const rtu::Ipv4& address);

struct Configuration {
    MacAddress mac{};
    Network network{};
    std::optional<std::uint8_t> node;

    QByteArray macBytes() const;
    QByteArray networkBytes() const;
    bool operator==(const Configuration&) const = default;
};

// The three parts of the block, each read word by word and written in one frame.
enum class Part { Mac, Network, Node };

// What a read phase does after a word that gave no value. GoOn: a wrong reply, or the first
// word's tries all going unanswered, marks the phase failed and the next word is read; any other
// failure ends the phase at once. Stop: every failure ends it at once.
enum class OnUnreadWord { GoOn, Stop };

// The next step after a failed download or restore that had begun erasing the block: an erase
// acknowledged, or one unanswered by an RTU that had answered before.
inline const QString kBlockErased = QStringLiteral(
    "The configuration block is erased; Restore Configuration puts the MAC and "
    "node address back.");
inline const QString kBlockMayBeErased = QStringLiteral(
    "The configuration block may be erased; Restore Configuration puts the MAC "
    "and node address back.");

enum class Outcome {
    Complete,     // the block was read back holding exactly what was to be written
    NotRecorded,  // the change may not begin, or its recovery line could not be written:
                  // nothing was erased
    WriteFailed,  // a write was not acknowledged in rtu::rules::kFrameTries tries
    Differs,      // the block read back does not hold what was written, or could not be read
};

class ConfigurationBlock {
public:
    explicit ConfigurationBlock(const OperationContext& op) : m_op(op), m_rtu(op.rtu) {}

    // Reads the parts in this order, every word confirmed by a second read. The first word is
    // sent again (up to rtu::rules::kFrameTries in all) while it gets no reply. Ok when every word
    // came.
    rtu::Status read(std::initializer_list<Part> parts, Configuration& into, OnUnreadWord onUnread);

    // Appends `record` to the recovery file (once, before the first erase), erases the block,
    // writes `target`'s parts in `order` and reads the block back. `onLastWriteTry` sees each
    // try of the last write. `problem` says why it was not recorded.
    Outcome rewrite(const Configuration& target, const Configuration& record,
                    std::initializer_list<Part> order,
                    const std::function<void(bool)>& onLastWriteTry, QString* problem);

    // Whether a call ended with the port lost; nothing further goes out.
    bool lost() const { return m_lost; }
    // Once the operation has failed: the next step, where an erase may have been carried out.
    void tellNextStep() const;

private:
    bool write(Part part, const Configuration& values, const std::function<void(bool)>& onTry);
    rtu::Status noted(rtu::Status status) {
        m_lost = m_lost || status == rtu::Status::PortLost;
        return status;
    }

    const OperationContext& m_op;
    rtu::RtuClient& m_rtu;
    bool m_recorded = false;
    bool m_lost = false;
    // An erase acknowledged; one that may have been carried out without a word (a refusal is
    // none).
    bool m_erased = false;
    bool m_mayBeErased = false;
    rtu::Word m_nodeWord{};  // both bytes of the node word last read
};

// The node address as the recovery file and the restore show it; "-" where none was read.
QString nodeText(const std::optional<std::uint8_t>& node);

}  // namespace config

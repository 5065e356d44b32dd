/*
 * Changes the node address by rewriting the whole configuration block, with retries.
 * DownloadNodeAddress() refuses a bad text before anything is sent, then hands the number to a
 * NodeDownload, whose run() repeats attempt() under kAttemptPlan. Each attempt reads the block and
 * rewrites it from m_beforeErase, the state that links the attempts: it is filled by the first
 * successful read and not changed afterwards.
 */
#include "operations/NodeAddressDownload.h"

#include "operations/ConfigurationBlock.h"
#include "operations/OperationEvents.h"

namespace node_download {

// rtu::Node::parse settles the form, the limits here the range: 99 is refused, 100 and 255 pass.
// The upper limit also lets the caller narrow the result to one byte without loss.
std::optional<int> parseNodeAddress(const QString& text) {
    const std::optional<rtu::Node> node = rtu::Node::parse(text);
    if (!node || node->value() < kLowestNodeAddress || node->value() > kHighestNodeAddress) {
        return std::nullopt;
    }
    return node->value();
}

QString addressProblem(const QString& text) {
    return QStringLiteral("node address \"%1\" is not a whole number from %2 to %3")
        .arg(text)
        .arg(kLowestNodeAddress)
        .arg(kHighestNodeAddress);
}

}  // namespace node_download

namespace {
using namespace node_download;
using config::Part;

// Lives for one download. The same object must serve all its attempts, or the values kept from
// before the erase would be gone at the first retry.
class NodeDownload {
public:
    NodeDownload(const OperationContext& op, std::uint8_t node)
        : m_events(op.events), m_node(node), m_block(op) {}

    bool run();

private:
    AttemptOutcome attempt();

    OperationEvents& m_events;
    const std::uint8_t m_node;
    config::ConfigurationBlock m_block;
    // The block as read before the first erase: once erased, a retry reads an empty block and
    // must write back these values instead.
    std::optional<config::Configuration> m_beforeErase;
};

bool NodeDownload::run() {
    const bool complete = runAttempts(kAttemptPlan, {kRetrying, kFailed, kComplete}, m_events,
                                      [this] { return attempt(); });
    // Told after the attempt loop has ended, so it does not appear between retries.
    if (!complete) {
        m_block.tellNextStep();
    }
    return complete;
}

AttemptOutcome NodeDownload::attempt() {
    config::Configuration read;
    const rtu::Status result =
        m_block.read({Part::Mac, Part::Network}, read, config::OnUnreadWord::GoOn);
    // Checked before the status: a lost block ends the download, while any other failed read may
    // be tried again.
    if (m_block.lost()) {
        return AttemptOutcome::Stop;
    }
    if (result != rtu::Status::Ok) {
        return AttemptOutcome::Failed;
    }
    // With node 120 typed, the first good read keeps its MAC address and network with node 120. A
    // retry still has to read successfully, but its values are dropped and the kept ones are
    // written again.
    if (!m_beforeErase) {
        read.node = m_node;
        m_beforeErase = read;
    }
    const auto showTry = [this](bool acknowledged) {
        if (!acknowledged) {
            m_events.stage(kTryFailed, Colour::Red);
            m_events.mark(Field::RtuAddress, Colour::Red);
        }
    };
    QString problem;
    switch (m_block.rewrite(*m_beforeErase, *m_beforeErase, {Part::Mac, Part::Network, Part::Node},
                            showTry, &problem)) {
        case config::Outcome::Complete:
            m_events.mark(Field::RtuAddress, Colour::Green);
            return AttemptOutcome::Complete;
        // Stops instead of failing, so the loop does not try again what could not be recorded.
        case config::Outcome::NotRecorded:
            m_events.warn(problem);
            return AttemptOutcome::Stop;
        case config::Outcome::Differs:
            // Acknowledged, yet the block does not hold it: a failed node write all the same.
            showTry(false);
            break;
        case config::Outcome::WriteFailed:
            break;
    }
    // Reached after Differs and WriteFailed: both allow another attempt unless the block is lost.
    return m_block.lost() ? AttemptOutcome::Stop : AttemptOutcome::Failed;
}
}  // namespace

bool DownloadNodeAddress(const OperationContext& op, const QString& typed) {
    OperationEvents& events = op.events;
    events.stage(kWorking, Colour::Yellow);
    const std::optional<int> node = parseNodeAddress(typed);
    // The colour and reason are set here because run(), which otherwise reports the outcome, is
    // not reached.
    if (!node) {
        events.stage(kInvalidAddress, Colour::Red);
        events.failure(addressProblem(typed));
        events.mark(Field::RtuAddress, Colour::Red);
        return false;
    }
    return NodeDownload(op, std::uint8_t(*node)).run();
}

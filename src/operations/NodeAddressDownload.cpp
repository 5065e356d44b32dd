#include "operations/NodeAddressDownload.h"

#include <QRegularExpression>

#include "link/ConfigurationErase.h"
#include "link/Link.h"
#include "operations/BusyState.h"
#include "operations/ConfigurationSteps.h"
#include "operations/Panel.h"

namespace nodeDownload {

std::optional<int> parseNodeAddress(const QString& text) {
    const QString digits = text.trimmed();
    if (digits.isEmpty() ||
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Leading zeros are still the same whole number; more than three digits after them are not.
    const qsizetype firstDigit = digits.indexOf(QRegularExpression(QStringLiteral("[1-9]")));
    if (firstDigit < 0 || digits.size() - firstDigit > 3) {
        return std::nullopt;
    }
    const int value = digits.mid(firstDigit).toInt();
    if (value < 100 || value > 255) {
        return std::nullopt;
    }
    return value;
}

}  // namespace nodeDownload

namespace {
using namespace nodeDownload;

constexpr std::array<std::uint32_t, 9> kReadAddresses{0x005FF0, 0x005FF2, 0x005FF4,
                                                      0x005FE0, 0x005FE2, 0x005FE4,
                                                      0x005FE6, 0x005FE8, 0x005FEA};

class NodeDownload {
public:
    NodeDownload(Link& link, Panel& panel, std::uint8_t node)
        : m_link(link), m_panel(panel), m_node(node) {}

    bool run();

private:
    enum class Outcome { Complete, Failed, Stop };
    Outcome attempt();
    bool readPhase(config::Configuration& read);
    bool rewrite(const config::Configuration& values);

    Link& m_link;
    Panel& m_panel;
    const std::uint8_t m_node;
    ReplyBytes m_replyBytes{};
    // The block as read before the first erase: once erased, a retry reads an empty block and
    // must write back these values instead.
    std::optional<config::Configuration> m_beforeErase;
};

bool NodeDownload::run() {
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        m_panel.setAttempt(retryText(attempt));
        const Outcome outcome = this->attempt();
        if (outcome == Outcome::Stop) {
            m_panel.setStatus(kFailed, Colour::Red);
            return false;
        }
        if (outcome == Outcome::Failed) {
            m_panel.setStatus(kRetrying, Colour::Yellow);
        }
        m_link.processEvents();
        if (outcome == Outcome::Complete) {
            m_panel.setStatus(kComplete, Colour::Green);
            return true;
        }
    }
    m_panel.setStatus(kFailed, Colour::Red);
    return false;
}

bool NodeDownload::readPhase(config::Configuration& read) {
    bool failed = false;
    for (std::size_t i = 0; i < kReadAddresses.size(); ++i) {
        std::uint8_t* target = i < 3 ? &read.mac[i * 2] : &read.network[(i - 3) * 2];
        const config::ReadResult result = config::readWord(
            m_link, m_replyBytes, kReadAddresses[i], i == 0 ? config::kTries : 1, target, target + 1);
        if (result == config::ReadResult::ExchangeFailed && i > 0) {
            return false;
        }
        failed = failed || result != config::ReadResult::Value;
    }
    return !failed;
}

NodeDownload::Outcome NodeDownload::attempt() {
    config::Configuration read;
    if (!readPhase(read)) {
        return Outcome::Failed;
    }
    if (!m_beforeErase) {
        read.node = m_node;
        QString error;
        if (!config::appendRecoveryLine(m_link, read, &error)) {
            m_panel.warn(error);
            return Outcome::Stop;
        }
        m_beforeErase = read;
    }
    EraseConfigurationSectors(m_link);
    return rewrite(*m_beforeErase) ? Outcome::Complete : Outcome::Failed;
}

bool NodeDownload::rewrite(const config::Configuration& values) {
    if (!config::writeWithTries(m_link, m_replyBytes, rtu::kMacAddress, values.macBytes()) ||
        !config::writeWithTries(m_link, m_replyBytes, rtu::kIpAddress, values.networkBytes())) {
        return false;
    }
    const QByteArray node(2, char(m_node));
    return config::writeWithTries(m_link, m_replyBytes, rtu::kNodeAddress, node, [this](bool ok) {
        m_panel.setStatus(ok ? kComplete : kTryFailed, ok ? Colour::Green : Colour::Red);
        m_panel.setColour(Field::RtuAddress, ok ? Colour::Green : Colour::Red);
    });
}
}  // namespace

bool DownloadNodeAddress(Link& link, Panel& panel) {
    BusyState busy(link, panel);
    panel.setStatus(kWorking, Colour::Yellow);
    const std::optional<int> node = parseNodeAddress(panel.text(Field::RtuAddress));
    if (!node) {
        panel.setStatus(kInvalidAddress, Colour::Red);
        panel.setColour(Field::RtuAddress, Colour::Red);
        return false;
    }
    return NodeDownload(link, panel, std::uint8_t(*node)).run();
}

#include "operations/ReadCurrentSettings.h"

#include <array>

#include "link/Link.h"
#include "operations/BusyState.h"
#include "operations/Panel.h"
#include "operations/PortLoss.h"

namespace {
constexpr int kReadTimeoutSeconds = 1;

QString twoHexDigits(std::uint8_t byte) {
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

QString decimalByte(std::uint8_t byte) {
    return byte == 0 ? QStringLiteral("00") : QString::number(byte);
}

// What a well-formed reply adds and which box is filled after the request.
enum class Use { Hex, HexDot, DecimalDot, DecimalBlank, Decimal, Kernel, BaseType, Main, Node };
enum class Fill { None, Mac, Ip, Mask, Gateway };

struct Row {
    std::uint32_t address;
    Use use;
    Fill fill;
};

constexpr std::array<Row, 13> kRows{{
    {0x005FF0, Use::HexDot, Fill::None},
    {0x005FF2, Use::HexDot, Fill::None},
    {0x005FF4, Use::Hex, Fill::Mac},
    {0x003FFE, Use::Kernel, Fill::None},
    {0x003FFC, Use::BaseType, Fill::None},
    {0x03FFFC, Use::Main, Fill::None},
    {0x005FE0, Use::DecimalDot, Fill::None},
    {0x005FE2, Use::DecimalBlank, Fill::Ip},
    {0x005FE4, Use::DecimalDot, Fill::None},
    {0x005FE6, Use::Decimal, Fill::Mask},
    {0x005FE8, Use::DecimalDot, Fill::None},
    {0x005FEA, Use::Decimal, Fill::Gateway},
    {0x005FF6, Use::Node, Fill::None},
}};

Field fieldOf(Fill fill) {
    switch (fill) {
        case Fill::Mac:
            return Field::MacAddress;
        case Fill::Ip:
            return Field::CurrentIp;
        case Fill::Mask:
            return Field::CurrentSubNetMask;
        default:
            return Field::CurrentDefaultGateway;
    }
}

void useReply(Use use, const ReplyBytes& reply, QString& working, Panel& panel) {
    switch (use) {
        case Use::Hex:
            AppendHexWord(working, reply);
            break;
        case Use::HexDot:
            AppendHexWord(working, reply);
            working += QLatin1Char('.');
            break;
        case Use::DecimalDot:
            AppendDecimalWord(working, reply);
            working += QLatin1Char('.');
            break;
        case Use::DecimalBlank:
            AppendDecimalWord(working, reply);
            working += QLatin1Char(' ');
            break;
        case Use::Decimal:
            AppendDecimalWord(working, reply);
            break;
        case Use::Kernel:
        case Use::Main: {
            QString version;
            AppendHexWord(version, reply);
            panel.setText(use == Use::Kernel ? Field::KernelVersion : Field::MainVersion, version);
            break;
        }
        case Use::BaseType:
            if (reply[2] == 0xFF && reply[3] == 0xFF) {
                panel.setText(Field::BaseType, readout::kFourSlotBase);
            } else if (reply[2] == 0x00 && reply[3] == 0x01) {
                panel.setText(Field::BaseType, readout::kEightSlotBase);
            }
            break;
        case Use::Node: {
            const int node = reply[2];
            panel.setText(Field::DownloadedNodeAddress, node >= 100 && node <= 254
                                                            ? QString::number(node)
                                                            : readout::kSetByRotarySwitches);
            break;
        }
    }
}

enum class Attempt { Read, Failed, PortLost };

// One exchange that waits for a quiet line after the reply; false when it failed.
bool readWord(Link& link, ReplyBytes& replyBytes, std::uint32_t address) {
    QByteArray request = rtu::readWordFrame(address);
    link.Transact(request, rtu::kReadWordLength, replyBytes, kReadTimeoutSeconds,
                  Link::ReplyEnd::AfterQuietLine);
    return !rtu::exchangeFailed(request);
}

Attempt readAll(Link& link, Panel& panel, ReplyBytes& replyBytes) {
    const auto failedExchange = [&link] {
        return portLost(link) ? Attempt::PortLost : Attempt::Failed;
    };
    QString working;
    bool failed = false;
    for (const Row& row : kRows) {
        if (!readWord(link, replyBytes, row.address)) {
            return failedExchange();
        }
        if (replyBytes[1] != rtu::kStx) {
            failed = true;
        } else {
            // A late reply to the request before would pass for this one; the same word read
            // again right after must agree before it is shown.
            const std::uint8_t first[2] = {replyBytes[2], replyBytes[3]};
            if (!readWord(link, replyBytes, row.address)) {
                return failedExchange();
            }
            if (replyBytes[1] != rtu::kStx || replyBytes[2] != first[0] ||
                replyBytes[3] != first[1]) {
                return Attempt::Failed;
            }
            useReply(row.use, replyBytes, working, panel);
        }
        if (row.fill != Fill::None) {
            panel.setText(fieldOf(row.fill), working);
        }
        if (row.use != Use::HexDot && row.use != Use::DecimalDot) {
            working.clear();
        }
    }
    return failed ? Attempt::Failed : Attempt::Read;
}
}  // namespace

void AppendHexWord(QString& text, const ReplyBytes& replyBytes) {
    text += twoHexDigits(replyBytes[3]) + QLatin1Char('.') + twoHexDigits(replyBytes[2]);
}

void AppendDecimalWord(QString& text, const ReplyBytes& replyBytes) {
    text += decimalByte(replyBytes[3]) + QLatin1Char('.') + decimalByte(replyBytes[2]);
}

bool ReadCurrentSettings(Link& link, Panel& panel) {
    BusyState busy(link, panel);
    panel.setStatus(readout::kWorking, Colour::Yellow);
    link.processEvents();

    ReplyBytes replyBytes{};
    for (int attempt = 0; attempt < readout::kAttempts;) {
        panel.setAttempt(retryText(attempt));
        replyBytes.fill(0);
        const Attempt outcome = readAll(link, panel, replyBytes);
        if (outcome == Attempt::PortLost) {
            panel.setStatus(readout::kFailed, Colour::Red);
            return false;
        }
        const bool read = outcome == Attempt::Read;
        if (!read) {
            panel.setStatus(readout::kRetrying, Colour::Yellow);
            ++attempt;
        }
        link.processEvents();
        if (attempt >= readout::kAttempts) {
            panel.setStatus(readout::kFailed, Colour::Red);
            return false;
        }
        if (read) {
            panel.setStatus(readout::kComplete, Colour::Green);
            return true;
        }
    }
    return false;
}

#include "operations/ReadCurrentSettings.h"

#include <array>

#include "link/Link.h"
#include "operations/BusyState.h"
#include "operations/ConfirmedRead.h"
#include "operations/Panel.h"

namespace {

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
    {rtu::kMacAddress, Use::HexDot, Fill::None},
    {rtu::kMacAddress + 2, Use::HexDot, Fill::None},
    {rtu::kMacAddress + 4, Use::Hex, Fill::Mac},
    {rtu::kKernelVersion, Use::Kernel, Fill::None},
    {rtu::kBaseType, Use::BaseType, Fill::None},
    {rtu::kMainVersion, Use::Main, Fill::None},
    {rtu::kIpAddress, Use::DecimalDot, Fill::None},
    {rtu::kIpAddress + 2, Use::DecimalBlank, Fill::Ip},
    {rtu::kSubnetMask, Use::DecimalDot, Fill::None},
    {rtu::kSubnetMask + 2, Use::Decimal, Fill::Mask},
    {rtu::kDefaultGateway, Use::DecimalDot, Fill::None},
    {rtu::kDefaultGateway + 2, Use::Decimal, Fill::Gateway},
    {rtu::kNodeAddress, Use::Node, Fill::None},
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

Attempt readAll(const Link& link, ConfirmedRead& reader, Panel& panel) {
    QString working;
    bool failed = false;
    for (const Row& row : kRows) {
        ConfirmedRead::Word word{};
        switch (reader.read(row.address, 1, word)) {
            case ReadResult::Value: {
                ReplyBytes reply{};
                reply[1] = rtu::kStx;
                reply[2] = word[1];
                reply[3] = word[0];
                useReply(row.use, reply, working, panel);
                break;
            }
            case ReadResult::WrongReply:
                failed = true;
                break;
            case ReadResult::ExchangeFailed:
                return link.portLost() ? Attempt::PortLost : Attempt::Failed;
            case ReadResult::Unconfirmed:
                return Attempt::Failed;  // as a time-out does: nothing unconfirmed is shown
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

    ConfirmedRead reader(link);
    for (int attempt = 0; attempt < readout::kAttempts;) {
        panel.setAttempt(retryText(attempt));
        const Attempt outcome = readAll(link, reader, panel);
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

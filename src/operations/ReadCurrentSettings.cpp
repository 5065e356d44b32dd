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

// A box of the readout and where the caller finds what it showed.
struct Box {
    Field field;
    std::optional<QString> Readout::*shown;
};
constexpr Box kMacBox{Field::MacAddress, &Readout::macAddress};
constexpr Box kKernelBox{Field::KernelVersion, &Readout::kernelVersion};
constexpr Box kBaseTypeBox{Field::BaseType, &Readout::baseType};
constexpr Box kMainBox{Field::MainVersion, &Readout::mainVersion};
constexpr Box kIpBox{Field::CurrentIp, &Readout::currentIp};
constexpr Box kMaskBox{Field::CurrentSubNetMask, &Readout::subnetMask};
constexpr Box kGatewayBox{Field::CurrentDefaultGateway, &Readout::defaultGateway};
constexpr Box kNodeBox{Field::DownloadedNodeAddress, &Readout::downloadedNodeAddress};

// What a well-formed reply adds, and the box filled after the request whatever the reply.
enum class Use { Hex, HexDot, DecimalDot, DecimalBlank, Decimal, Kernel, BaseType, Main, Node };

struct Row {
    std::uint32_t address;
    Use use;
    const Box* fill;
};

constexpr std::array<Row, 13> kRows{{
    {rtu::kMacAddress, Use::HexDot, nullptr},
    {rtu::kMacAddress + 2, Use::HexDot, nullptr},
    {rtu::kMacAddress + 4, Use::Hex, &kMacBox},
    {rtu::kKernelVersion, Use::Kernel, nullptr},
    {rtu::kBaseType, Use::BaseType, nullptr},
    {rtu::kMainVersion, Use::Main, nullptr},
    {rtu::kIpAddress, Use::DecimalDot, nullptr},
    {rtu::kIpAddress + 2, Use::DecimalBlank, &kIpBox},
    {rtu::kSubnetMask, Use::DecimalDot, nullptr},
    {rtu::kSubnetMask + 2, Use::Decimal, &kMaskBox},
    {rtu::kDefaultGateway, Use::DecimalDot, nullptr},
    {rtu::kDefaultGateway + 2, Use::Decimal, &kGatewayBox},
    {rtu::kNodeAddress, Use::Node, nullptr},
}};

// The boxes fill as the replies come; the readout keeps the same texts for the caller.
class Boxes {
public:
    Boxes(Panel& panel, Readout& readout) : m_panel(panel), m_readout(readout) {}
    void show(const Box& box, const QString& text) {
        m_panel.setText(box.field, text);
        m_readout.*box.shown = text;
    }

private:
    Panel& m_panel;
    Readout& m_readout;
};

void useReply(Use use, const ReplyBytes& reply, QString& working, Boxes& boxes) {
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
            boxes.show(use == Use::Kernel ? kKernelBox : kMainBox, version);
            break;
        }
        case Use::BaseType:
            if (reply[2] == 0xFF && reply[3] == 0xFF) {
                boxes.show(kBaseTypeBox, readout::kFourSlotBase);
            } else if (reply[2] == 0x00 && reply[3] == 0x01) {
                boxes.show(kBaseTypeBox, readout::kEightSlotBase);
            }
            break;
        case Use::Node: {
            const int node = reply[2];
            boxes.show(kNodeBox, node >= 100 && node <= 254 ? QString::number(node)
                                                            : readout::kSetByRotarySwitches);
            break;
        }
    }
}

AttemptOutcome readAll(const Link& link, ConfirmedRead& reader, Boxes& boxes) {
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
                useReply(row.use, reply, working, boxes);
                break;
            }
            case ReadResult::WrongReply:
                failed = true;
                break;
            case ReadResult::ExchangeFailed:
                return link.portLost() ? AttemptOutcome::Stop : AttemptOutcome::Failed;
            case ReadResult::Unconfirmed:
                return AttemptOutcome::Failed;  // as a time-out does: nothing unconfirmed is shown
        }
        if (row.fill) {
            boxes.show(*row.fill, working);
        }
        if (row.use != Use::HexDot && row.use != Use::DecimalDot) {
            working.clear();
        }
    }
    return failed ? AttemptOutcome::Failed : AttemptOutcome::Complete;
}
}  // namespace

void AppendHexWord(QString& text, const ReplyBytes& replyBytes) {
    text += twoHexDigits(replyBytes[3]) + QLatin1Char('.') + twoHexDigits(replyBytes[2]);
}

void AppendDecimalWord(QString& text, const ReplyBytes& replyBytes) {
    text += decimalByte(replyBytes[3]) + QLatin1Char('.') + decimalByte(replyBytes[2]);
}

Readout ReadCurrentSettings(Link& link, Panel& panel) {
    using namespace readout;
    BusyState busy(link, panel);
    panel.setStatus(kWorking, Colour::Yellow);
    link.processEvents();

    Readout shown;
    Boxes boxes(panel, shown);
    ConfirmedRead reader(link);
    shown.complete = runAttempts(kAttemptPlan, {kRetrying, kFailed, kComplete}, link, panel,
                                 [&] { return readAll(link, reader, boxes); });
    return shown;
}

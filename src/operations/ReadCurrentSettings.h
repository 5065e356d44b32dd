#pragma once

#include <QString>
#include <optional>

#include "link/RtuProtocol.h"
#include "operations/AttemptLoop.h"

class Link;
class Panel;

namespace readout {
inline const QString kWorking = QStringLiteral("Working");
inline const QString kRetrying = QStringLiteral("Read Failed - Retrying");
inline const QString kFailed = QStringLiteral("Read Failed");
inline const QString kComplete = QStringLiteral("Complete");
inline const QString kFourSlotBase = QStringLiteral("4 Slot Base");
inline const QString kEightSlotBase = QStringLiteral("8 Slot Base");
inline const QString kSetByRotarySwitches = QStringLiteral("Set by Rotary Switches");
inline constexpr int kAttempts = 4;
inline const AttemptPlan kAttemptPlan{kAttempts, QStringLiteral("Retry: 0"), 1};
}  // namespace readout

// What one press showed in each box of the readout, as the last attempt that reached the box
// filled it; nothing where no attempt did. A box keeps an earlier press's text in that case.
struct Readout {
    bool complete = false;                         // ended with "Complete"
    std::optional<QString> macAddress;             // Text10
    std::optional<QString> kernelVersion;          // Text11
    std::optional<QString> baseType;               // Text2
    std::optional<QString> mainVersion;            // Text12
    std::optional<QString> currentIp;              // CurrentIPText, with its trailing blank
    std::optional<QString> subnetMask;             // CurrentSubNetMaskText
    std::optional<QString> defaultGateway;         // CurrentDefaultGatewayText
    std::optional<QString> downloadedNodeAddress;  // txtDownloadedNodeAddress
};

// Byte 3 then byte 2 of a read-word reply: "01.38".
void AppendHexWord(QString& text, const ReplyBytes& replyBytes);
// Byte 3 then byte 2 in decimal, a zero written "00": "192.168", "00.1".
void AppendDecimalWord(QString& text, const ReplyBytes& replyBytes);

// "Read Current Settings": thirteen read-word requests, up to four attempts. Fills the boxes as
// the replies come and returns what it filled them with.
Readout ReadCurrentSettings(Link& link, Panel& panel);

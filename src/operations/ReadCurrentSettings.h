#pragma once

#include <QString>

#include "link/RtuProtocol.h"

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
}  // namespace readout

// Byte 3 then byte 2 of a read-word reply: "01.38".
void AppendHexWord(QString& text, const ReplyBytes& replyBytes);
// Byte 3 then byte 2 in decimal, a zero written "00": "192.168", "00.1".
void AppendDecimalWord(QString& text, const ReplyBytes& replyBytes);

// "Read Current Settings": thirteen read-word requests, up to four attempts. Returns whether it
// ended with "Complete".
bool ReadCurrentSettings(Link& link, Panel& panel);

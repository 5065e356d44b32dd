#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "operations/AttemptLoop.h"
#include "operations/OperationContext.h"
#include "operations/OperationEvents.h"
#include "rtu/RtuClient.h"
#include "rtu/RtuProtocol.h"

namespace readout {
inline const QString kWorking = QStringLiteral("Working");
inline const QString kRetrying = QStringLiteral("Read Failed - Retrying");
inline const QString kFailed = QStringLiteral("Read Failed");
inline const QString kComplete = QStringLiteral("Complete");
inline const QString kFourSlotBase = QStringLiteral("4 Slot Base");
inline const QString kEightSlotBase = QStringLiteral("8 Slot Base");
inline const QString kSetByRotarySwitches = QStringLiteral("Set by Rotary Switches");
inline const AttemptPlan kAttemptPlan{rtu::rules::kReadoutAttempts, QStringLiteral("Retry: 0"), 1};

// The base type words the boot firmware knows, in memory order; any other word names no base.
inline constexpr rtu::Word kFourSlotBaseWord{0xFF, 0xFF};
inline constexpr rtu::Word kEightSlotBaseWord{0x01, 0x00};
// A node word holds a downloaded node address only in this range; an erased word (0xFF) or any
// other value leaves the address to the rotary switches.
inline constexpr int kFirstDownloadedNode = 100;
inline constexpr int kLastDownloadedNode = 254;
}  // namespace readout

enum class BaseType { FourSlot, EightSlot };

struct SetByRotarySwitches {
    bool operator==(const SetByRotarySwitches&) const = default;
};
using NodeAddress = std::variant<std::uint8_t, SetByRotarySwitches>;

// Bytes read a word at a time, in memory order. A word whose reply was not a read-word reply is
// missing, and its box shows the words that came.
template <std::size_t Bytes>
struct WordGroup {
    std::array<std::optional<rtu::Word>, Bytes / 2> words;

    // All the bytes, when every word came.
    std::optional<std::array<std::uint8_t, Bytes>> bytes() const {
        std::array<std::uint8_t, Bytes> all{};
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (!words[i]) {
                return std::nullopt;
            }
            all[2 * i] = (*words[i])[0];
            all[2 * i + 1] = (*words[i])[1];
        }
        return all;
    }
    bool operator==(const WordGroup&) const = default;
};

// What one press read, as the last attempt that reached each value left it; nothing where no
// attempt did (its box keeps an earlier press's text then). The base type is there only when
// its word named a known base, as its box changes only then.
struct Readout {
    bool complete = false;  // ended with "Complete"
    std::optional<WordGroup<6>> macAddress;
    std::optional<rtu::Word> kernelVersion;
    std::optional<BaseType> baseType;
    std::optional<rtu::Word> mainVersion;
    std::optional<WordGroup<4>> ipAddress;
    std::optional<WordGroup<4>> subnetMask;
    std::optional<WordGroup<4>> defaultGateway;
    std::optional<NodeAddress> nodeAddress;
};

// Byte 3 then byte 2 of a read-word reply, which is the word in memory order: "01.38".
void AppendHexWord(QString& text, rtu::Word word);
// The same in decimal, a zero written "00": "192.168", "00.1".
void AppendDecimalWord(QString& text, rtu::Word word);

namespace readout {
std::optional<BaseType> baseTypeOf(rtu::Word word);
NodeAddress nodeAddressOf(rtu::Word word);
// The text the window shows in the readout's box of `field` for what `readout` holds; nothing
// where the readout holds nothing, or for a box the readout does not fill.
std::optional<QString> boxText(const Readout& readout, Field field);
}  // namespace readout

// "Read Current Settings": thirteen read-word requests, up to four attempts. Fills the boxes as
// the replies come and returns what it read.
Readout ReadCurrentSettings(const OperationContext& op);

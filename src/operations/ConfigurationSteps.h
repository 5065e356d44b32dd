#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "link/RtuProtocol.h"

class Link;

// The steps both configuration downloads are made of: reads, writes and the recovery record.
namespace config {

inline constexpr int kTries = 3;
inline constexpr int kTimeoutSeconds = 1;

enum class ReadResult { Value, WrongReply, ExchangeFailed };

// One read-word exchange, sent again (up to `tries` in all) only while the exchange fails.
// On success the two bytes are stored at address and address + 1 order (reply byte 3, then 2).
ReadResult readWord(Link& link, ReplyBytes& replyBytes, std::uint32_t address, int tries,
                    std::uint8_t* atAddress, std::uint8_t* atNext);

// A write acknowledged within kTries sends, the frame built anew for each; onTry, when given,
// sees each try's outcome.
bool writeWithTries(Link& link, ReplyBytes& replyBytes, std::uint32_t address,
                    const QByteArray& data, const std::function<void(bool)>& onTry = {});

// What a configuration download reads before it erases, and writes back afterwards.
struct Configuration {
    std::array<std::uint8_t, 6> mac{};
    std::array<std::uint8_t, 12> network{};  // IP address, subnet mask, default gateway
    std::optional<std::uint8_t> node;

    QByteArray macBytes() const;
    QByteArray networkBytes() const;
};

QString macText(const std::array<std::uint8_t, 6>& mac);
QString dottedText(const std::array<std::uint8_t, 12>& network, int first);

inline constexpr const char* kRecoveryFileName = "ConfigRecovery.txt";
QString recoveryFilePath(const Link& link);
// Appends one line with the time, the device and the configuration; the file is never emptied.
bool appendRecoveryLine(const Link& link, const Configuration& configuration, QString* error);
// The configuration of one recovery line; empty with a reason when the line is not one.
std::optional<Configuration> parseRecoveryLine(const QString& line, QString* error);

}  // namespace config

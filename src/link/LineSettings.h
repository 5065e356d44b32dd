#pragma once

#include <QString>
#include <chrono>
#include <optional>

// The serial component's line-settings text, "19200,N,8,1" form.
struct LineSettings {
    int baud = 19200;
    char parity = 'N';  // N, E, O, M or S
    int dataBits = 8;
    int stopBitsTimesTwo = 2;  // 2 = one stop bit, 3 = one and a half, 4 = two

    static std::optional<LineSettings> parse(const QString& text);
    // How long one character takes on the line: start bit, data bits, parity bit, stop bits.
    std::chrono::microseconds byteTime() const;
    QString toString() const;
    bool operator==(const LineSettings&) const = default;
};

inline constexpr const char* kFixedLineSettings = "19200,N,8,1";
inline constexpr int kNoHandshaking = 0;

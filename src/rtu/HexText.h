#pragma once

#include <QString>
#include <cstdint>

// Hexadecimal as every text of the tool shows it: upper-case digits, zero-padded.
namespace hex {

inline QString digits(std::uint32_t value, int count) {
    return QString::number(value, 16).rightJustified(count, QLatin1Char('0')).toUpper();
}

// "0F"
inline QString byte(std::uint8_t value) {
    return digits(value, 2);
}

// An RTU address: "0x008000".
inline QString address(std::uint32_t value) {
    return QStringLiteral("0x") + digits(value, 6);
}

}  // namespace hex

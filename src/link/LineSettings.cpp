/*
 * Turns a line-settings text into checked numbers and back, and works out from them how long one
 * character occupies the line. Parsing is all or nothing: the first field that does not fit ends
 * it with an empty result, so a caller gets four valid values or none.
 */
#include "link/LineSettings.h"

#include <QStringList>
#include <algorithm>
#include <array>

namespace {
constexpr std::array kBaudRates{110,   300,   600,   1200,  2400,  4800,   9600,   14400,
                                19200, 28800, 38400, 56000, 57600, 115200, 128000, 256000};
}

std::optional<LineSettings> LineSettings::parse(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4) {
        return std::nullopt;
    }
    auto isDigits = [](const QString& s) {
        return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c.isDigit(); });
    };
    LineSettings result;
    // Digits are checked first because toInt() would also take a sign or surrounding blanks. A
    // number too large for int converts to 0, which the rate table then refuses.
    if (!isDigits(parts[0])) {
        return std::nullopt;
    }
    result.baud = parts[0].toInt();
    if (std::find(kBaudRates.begin(), kBaudRates.end(), result.baud) == kBaudRates.end()) {
        return std::nullopt;
    }
    const QString parity = parts[1].toUpper();
    // The length is tested as well, since contains() alone would accept an empty field or a run
    // such as "NE".
    if (parity.size() != 1 || !QStringLiteral("NEOMS").contains(parity)) {
        return std::nullopt;
    }
    result.parity = parity.at(0).toLatin1();
    if (!isDigits(parts[2])) {
        return std::nullopt;
    }
    result.dataBits = parts[2].toInt();
    if (result.dataBits < 4 || result.dataBits > 8) {
        return std::nullopt;
    }
    if (parts[3] == QLatin1String("1")) {
        result.stopBitsTimesTwo = 2;
    } else if (parts[3] == QLatin1String("1.5")) {
        result.stopBitsTimesTwo = 3;
    } else if (parts[3] == QLatin1String("2")) {
        result.stopBitsTimesTwo = 4;
    } else {
        return std::nullopt;
    }
    return result;
}

QString LineSettings::toString() const {
    const QString stop = stopBitsTimesTwo == 2   ? QStringLiteral("1")
                         : stopBitsTimesTwo == 3 ? QStringLiteral("1.5")
                                                 : QStringLiteral("2");
    return QStringLiteral("%1,%2,%3,%4").arg(baud).arg(QLatin1Char(parity)).arg(dataBits).arg(stop);
}

// Counts in half bits so that one and a half stop bits stay whole. Adding baud, half of the
// divisor, rounds to the nearest microsecond: 19200,N,8,1 gives 2 * 9 + 2 = 20 half bits, and
// 20019200 / 38400 = 521.
std::chrono::microseconds LineSettings::byteTime() const {
    const int halfBits = 2 * (1 + dataBits + (parity == 'N' ? 0 : 1)) + stopBitsTimesTwo;
    return std::chrono::microseconds((halfBits * 1'000'000LL + baud) / (2LL * baud));
}

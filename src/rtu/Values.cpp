/*
 * Turns version words, MAC and IPv4 addresses and node addresses into text, and typed text back
 * into values. Each parser checks the form before or while it converts and gives nothing at the
 * first mismatch, so no half-filled value gets out. The number conversions rely on those checks
 * and do not test for failure themselves.
 */
#include "rtu/Values.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

#include "rtu/HexText.h"

namespace rtu {

namespace {
// Takes only ASCII 0 to 9, not the digits of other scripts, and refuses empty text.
bool allDecimal(QStringView text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= '0' && c <= '9'; });
}

// A decimal group of 0 to 255.
std::optional<std::uint8_t> octet(QStringView group) {
    // At most three characters keep toInt at 999 or below; "007" still passes as 7.
    if (!allDecimal(group) || group.size() > 3) {
        return std::nullopt;
    }
    const int value = group.toInt();
    return value <= 255 ? std::optional<std::uint8_t>(std::uint8_t(value)) : std::nullopt;
}
}  // namespace

QString versionText(Word word) {
    return hex::byte(word[0]) + QLatin1Char('.') + hex::byte(word[1]);
}

std::optional<Word> parseVersion(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^([0-9A-Fa-f]{2})\\.([0-9A-Fa-f]{2})$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return Word{std::uint8_t(match.captured(1).toUInt(nullptr, 16)),
                std::uint8_t(match.captured(2).toUInt(nullptr, 16))};
}

QString Mac::text() const {
    QStringList pairs;
    for (std::uint8_t byte : m_bytes) {
        pairs << hex::byte(byte);
    }
    return pairs.join(QLatin1Char(':'));
}

std::optional<Mac> Mac::parse(const QString& text) {
    // The \1 asks for the separator found first, so an address that mixes ':' and '-' fails.
    static const QRegularExpression apart(
        QStringLiteral("^[0-9A-Fa-f]{2}([:-])[0-9A-Fa-f]{2}(\\1[0-9A-Fa-f]{2}){4}$"));
    static const QRegularExpression together(QStringLiteral("^[0-9A-Fa-f]{12}$"));
    const QString trimmed = text.trimmed();
    if (!apart.match(trimmed).hasMatch() && !together.match(trimmed).hasMatch()) {
        return std::nullopt;
    }
    // After the match only twelve digits remain here, so the digits 2 * i and 2 * i + 1 make byte
    // i.
    QString digits = trimmed;
    digits.remove(QLatin1Char(':')).remove(QLatin1Char('-'));
    Bytes bytes{};
    for (int i = 0; i < kLength; ++i) {
        bytes[i] = std::uint8_t(digits.mid(2 * i, 2).toUInt(nullptr, 16));
    }
    return Mac(bytes);
}

bool Mac::isBlank() const {
    const auto all = [this](std::uint8_t value) {
        return std::all_of(m_bytes.begin(), m_bytes.end(),
                           [value](std::uint8_t b) { return b == value; });
    };
    return all(0xFF) || all(0x00);
}

QString Ipv4::text() const {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(m_bytes[0])
        .arg(m_bytes[1])
        .arg(m_bytes[2])
        .arg(m_bytes[3]);
}

std::optional<Ipv4> Ipv4::parse(const QString& text) {
    // Empty groups are kept: "1..3.4" splits into four, and octet refuses the empty one.
    const QStringList groups = text.trimmed().split(QLatin1Char('.'));
    if (groups.size() != kLength) {
        return std::nullopt;
    }
    Bytes bytes{};
    for (int i = 0; i < kLength; ++i) {
        const auto value = octet(groups[i]);
        if (!value) {
            return std::nullopt;
        }
        bytes[i] = *value;
    }
    return Ipv4(bytes);
}

std::optional<Ipv4> Ipv4::fromTyped(const QString& text) {
    constexpr int kLongestGroup = 4;
    Bytes bytes{};
    qsizetype position = 0;
    for (int i = 0; i < kLength; ++i) {
        qsizetype end = text.indexOf(QLatin1Char('.'), position);
        if (end < 0) {
            if (i < kLength - 1) {
                return std::nullopt;  // fewer than four groups
            }
            end = text.size();
        }
        // "1.2.3.0045x" ends in 45, as the cut leaves "0045"; "1.2.3.12345" is refused, as "1234"
        // is above 255.
        const QStringView group =
            QStringView(text).mid(position, std::min<qsizetype>(end - position, kLongestGroup));
        if (!allDecimal(group) || group.toInt() > 255) {
            return std::nullopt;
        }
        bytes[i] = std::uint8_t(group.toInt());
        // After a last group that ran to the end this lies past the text, but the loop is then
        // over.
        position = end + 1;
    }
    return Ipv4(bytes);
}

std::optional<Node> Node::parse(const QString& text) {
    const QString digits = text.trimmed();
    if (!allDecimal(digits)) {
        return std::nullopt;
    }
    // Leading zeros are still the same whole number; more than three digits after them are not.
    const qsizetype firstDigit = digits.indexOf(QRegularExpression(QStringLiteral("[1-9]")));
    if (firstDigit >= 0 && digits.size() - firstDigit > 3) {
        return std::nullopt;
    }
    // "000150" has its first nonzero digit at index 3 and gives 150; a text of zeros alone finds
    // none and gives 0.
    const int value = firstDigit < 0 ? 0 : digits.mid(firstDigit).toInt();
    return value <= 255 ? std::optional<Node>(Node(std::uint8_t(value))) : std::nullopt;
}

}  // namespace rtu

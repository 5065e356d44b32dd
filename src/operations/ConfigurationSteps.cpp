/*
 * Holds the word reads and acknowledged writes of a configuration download, and turns a
 * configuration into a line of text and back. The recovery line is appended to a file beside the
 * link's log, and the parser takes the same key=value fields apart again. Failures come back as
 * return values, with a reason in `error` for the recovery functions.
 */
#include "operations/ConfigurationSteps.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include "link/Link.h"

namespace config {

// The outputs are set only on Value; with `tries` at zero the result is ExchangeFailed and nothing
// is sent.
ReadResult readWord(Link& link, ReplyBytes& replyBytes, std::uint32_t address, int tries,
                    std::uint8_t* atAddress, std::uint8_t* atNext) {
    for (int t = 0; t < tries; ++t) {
        QByteArray request = rtu::readWordFrame(address);
        link.Transact(request, rtu::kReadWordLength, replyBytes, kTimeoutSeconds);
        // Whether the exchange failed is judged from the request after Transact, so each try
        // builds a new one.
        if (rtu::exchangeFailed(request)) {
            continue;
        }
        if (!rtu::isReadWordReply(request, replyBytes)) {
            // A reply of the wrong form ends the read at once, whatever tries are left.
            return ReadResult::WrongReply;
        }
        *atAddress = replyBytes[3];
        *atNext = replyBytes[2];
        return ReadResult::Value;
    }
    return ReadResult::ExchangeFailed;
}

bool writeWithTries(Link& link, ReplyBytes& replyBytes, std::uint32_t address,
                    const QByteArray& data, const std::function<void(bool)>& onTry) {
    for (int t = 0; t < kTries; ++t) {
        QByteArray request = rtu::writeBytesFrame(address, data);
        link.Transact(request, rtu::kAckLength, replyBytes, kTimeoutSeconds);
        // Unlike readWord, every outcome but an acknowledgement leads to another send, a wrong
        // reply included.
        const bool acknowledged = rtu::isAcknowledgement(request, replyBytes);
        if (onTry) {
            onTry(acknowledged);
        }
        if (acknowledged) {
            return true;
        }
    }
    return false;
}

// The QByteArray constructor copies the bytes, so the result does not depend on the
// configuration's lifetime.
QByteArray Configuration::macBytes() const {
    return QByteArray(reinterpret_cast<const char*>(mac.data()), int(mac.size()));
}

QByteArray Configuration::networkBytes() const {
    return QByteArray(reinterpret_cast<const char*>(network.data()), int(network.size()));
}

QString macText(const std::array<std::uint8_t, 6>& mac) {
    QStringList parts;
    for (std::uint8_t byte : mac) {
        // Padded to two digits, so 10 becomes "0A"; parseRecoveryLine refuses a group of any other
        // length.
        parts << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    }
    return parts.join(QLatin1Char(':'));
}

// `first` is a byte offset, not an address number: 0, 4 and 8 give the IP address, mask and
// gateway. It must not exceed 8.
QString dottedText(const std::array<std::uint8_t, 12>& network, int first) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(network[first])
        .arg(network[first + 1])
        .arg(network[first + 2])
        .arg(network[first + 3]);
}

QString recoveryFilePath(const Link& link) {
    return QFileInfo(link.log().path()).dir().filePath(QString::fromLatin1(kRecoveryFileName));
}

bool appendRecoveryLine(const Link& link, const Configuration& configuration, QString* error) {
    QFile file(recoveryFilePath(link));
    // All seven strings go into one arg() call, which replaces them in a single pass, so a percent
    // sign in the device name is not taken for a placeholder.
    const QString line =
        QStringLiteral("%1 device=%2 mac=%3 ip=%4 mask=%5 gateway=%6 node=%7\r\n")
            .arg(QDateTime::currentDateTime().toString(Qt::ISODate),
                 link.port().deviceName(), macText(configuration.mac),
                 dottedText(configuration.network, 0), dottedText(configuration.network, 4),
                 dottedText(configuration.network, 8),
                 configuration.node ? QString::number(*configuration.node) : QStringLiteral("-"));
    const QByteArray bytes = line.toUtf8();
    // Success needs the full byte count and a flush, so that a write error still held in the
    // buffer shows up before the caller goes on to erase.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
        *error = QStringLiteral("The configuration read from the RTU cannot be saved to %1 (%2), "
                                "so nothing was erased.")
                     .arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
        return false;
    }
    return true;
}

// `error` must not be null, since it is written on every failure. Fields may stand in any order,
// and unknown ones are ignored.
std::optional<Configuration> parseRecoveryLine(const QString& line, QString* error) {
    QMap<QString, QString> fields;
    for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype equals = word.indexOf(QLatin1Char('='));
        // Words without a key before an equals sign, such as the leading time, are skipped. A
        // repeated key keeps its last value.
        if (equals > 0) {
            fields.insert(word.left(equals), word.mid(equals + 1));
        }
    }
    Configuration configuration;
    const QStringList mac = fields.value(QStringLiteral("mac")).split(QLatin1Char(':'));
    // A missing field gives an empty string, which splits into one group and so fails the count
    // here.
    bool ok = mac.size() == 6;
    // `ok` is part of the loop condition, so the first bad group ends the loop and its failure is
    // not overwritten by a later good one.
    for (int i = 0; ok && i < 6; ++i) {
        const uint value = mac[i].toUInt(&ok, 16);
        ok = ok && mac[i].size() == 2 && value <= 0xFF;
        configuration.mac[i] = std::uint8_t(value);
    }
    if (!ok) {
        *error = QStringLiteral("no MAC address (mac=AA:BB:CC:DD:EE:FF) in the line");
        return std::nullopt;
    }
    // The order of the names fixes the place in `network`: the gateway is n = 2, so its last group
    // goes to byte 2 * 4 + 3 = 11.
    const char* const names[] = {"ip", "mask", "gateway"};
    for (int n = 0; n < 3; ++n) {
        const QStringList groups = fields.value(QString::fromLatin1(names[n])).split(QLatin1Char('.'));
        ok = groups.size() == 4;
        for (int i = 0; ok && i < 4; ++i) {
            const uint value = groups[i].toUInt(&ok, 10);
            ok = ok && value <= 255;
            configuration.network[n * 4 + i] = std::uint8_t(value);
        }
        if (!ok) {
            *error = QStringLiteral("no %1 address in the line").arg(QString::fromLatin1(names[n]));
            return std::nullopt;
        }
    }
    // The node is required: a missing field or "-" does not convert to a number and the line is
    // refused.
    const uint node = fields.value(QStringLiteral("node")).toUInt(&ok, 10);
    if (!ok || node > 255) {
        *error = QStringLiteral("no node address in the line");
        return std::nullopt;
    }
    configuration.node = std::uint8_t(node);
    return configuration;
}

}  // namespace config

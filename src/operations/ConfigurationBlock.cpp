#include "operations/ConfigurationBlock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <algorithm>

#include "link/HexText.h"
#include "link/Link.h"
#include "operations/ConfigurationErase.h"

namespace config {

namespace {

struct Span {
    std::uint32_t first;
    int words;
};

Span spanOf(Part part) {
    switch (part) {
        case Part::Mac:
            return {rtu::kMacAddress, rtu::kMacAddressLength / 2};
        case Part::Network:
            return {rtu::kIpAddress, rtu::kNetworkLength / 2};
        case Part::Node:
            break;
    }
    return {rtu::kNodeAddress, 1};
}

// A confirmed word into its place in the configuration.
void store(Part part, int index, const rtu::Word& word, Configuration& c) {
    switch (part) {
        case Part::Mac:
            std::copy(word.begin(), word.end(), c.mac.begin() + 2 * index);
            return;
        case Part::Network:
            std::copy(word.begin(), word.end(), c.network.begin() + 2 * index);
            return;
        case Part::Node:
            c.node = word[1];  // the byte at the word's second address
            return;
    }
}

QByteArray dataOf(Part part, const Configuration& c) {
    switch (part) {
        case Part::Mac:
            return c.macBytes();
        case Part::Network:
            return c.networkBytes();
        case Part::Node:
            break;
    }
    return QByteArray(2, char(c.node.value_or(0xFF)));
}

bool appendRecoveryLine(const Link& link, const Configuration& configuration, QString* error);

}  // namespace

rtu::Status ConfigurationBlock::read(std::initializer_list<Part> parts, Configuration& into,
                                     OnUnreadWord onUnread) {
    using rtu::Status;
    Status phase = Status::Ok;
    bool firstWord = true;
    for (Part part : parts) {
        const Span span = spanOf(part);
        for (int i = 0; i < span.words; ++i) {
            const rtu::Result<rtu::Word> word =
                m_rtu.readWord(span.first + 2 * std::uint32_t(i),
                               firstWord ? rtu::rules::kReadFirstOfBlock : rtu::rules::kReadOnce);
            const Status result = noted(word.status);
            // Where the phase goes on, the first word's tries count as one read: none of them
            // answered marks the phase failed like a wrong reply does.
            const bool wrongReply = result == Status::Refused || result == Status::Unexpected;
            const bool goOn = onUnread == OnUnreadWord::GoOn &&
                              (wrongReply || (firstWord && result == Status::NoReply));
            firstWord = false;
            if (goOn) {
                phase = result;
                continue;
            }
            if (result != Status::Ok) {
                return result;
            }
            store(part, i, word.value, into);
            if (part == Part::Node) {
                m_nodeWord = word.value;
            }
        }
    }
    return phase;
}

bool ConfigurationBlock::write(Part part, const Configuration& values,
                               const std::function<void(bool)>& onTry) {
    const auto onSend = [&onTry](rtu::Status status) {
        if (onTry) {
            onTry(status == rtu::Status::Ok);
        }
    };
    return noted(m_rtu
                     .writeBytes(spanOf(part).first, dataOf(part, values),
                                 rtu::rules::kConfigurationWrite, onSend)
                     .status) == rtu::Status::Ok;
}

Outcome ConfigurationBlock::rewrite(const Configuration& target, const Configuration& record,
                                    std::initializer_list<Part> order,
                                    const std::function<void(bool)>& onLastWriteTry,
                                    QString* problem) {
    if (!m_recorded) {
        if (!appendRecoveryLine(m_link, record, problem)) {
            return Outcome::NotRecorded;
        }
        m_recorded = true;
    }
    noted(EraseConfigurationSectors(m_rtu).status);
    for (auto part = order.begin(); part != order.end(); ++part) {
        const bool last = part + 1 == order.end();
        if (!write(*part, target, last ? onLastWriteTry : std::function<void(bool)>())) {
            return Outcome::WriteFailed;
        }
    }
    // An acknowledgement names no frame: only the block itself tells what was written.
    Configuration held;
    if (read({Part::Mac, Part::Network, Part::Node}, held, OnUnreadWord::Stop) != rtu::Status::Ok) {
        return Outcome::Differs;
    }
    Configuration expected = target;
    expected.node = target.node.value_or(0xFF);
    const bool bothNodeBytes = m_nodeWord[0] == m_nodeWord[1];
    return held == expected && bothNodeBytes ? Outcome::Complete : Outcome::Differs;
}

QByteArray Configuration::macBytes() const {
    return QByteArray(reinterpret_cast<const char*>(mac.data()), int(mac.size()));
}

QByteArray Configuration::networkBytes() const {
    return QByteArray(reinterpret_cast<const char*>(network.data()), int(network.size()));
}

QString macText(const MacAddress& mac) {
    QStringList parts;
    for (std::uint8_t byte : mac) {
        parts << hex::byte(byte);
    }
    return parts.join(QLatin1Char(':'));
}

QString dottedText(const Network& network, int first) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(network[first])
        .arg(network[first + 1])
        .arg(network[first + 2])
        .arg(network[first + 3]);
}

bool isBlankMac(const MacAddress& mac) {
    const auto all = [&mac](std::uint8_t value) {
        return std::all_of(mac.begin(), mac.end(), [value](std::uint8_t b) { return b == value; });
    };
    return all(0xFF) || all(0x00);
}

namespace {
bool appendRecoveryLine(const Link& link, const Configuration& configuration, QString* error) {
    QFile file(link.recoveryPath());
    const QString line =
        QStringLiteral("%1 device=%2 mac=%3 ip=%4 mask=%5 gateway=%6 node=%7\r\n")
            .arg(QDateTime::currentDateTime().toString(Qt::ISODate), link.port().deviceName(),
                 macText(configuration.mac), dottedText(configuration.network, 0),
                 dottedText(configuration.network, rtu::kIpv4Length),
                 dottedText(configuration.network, 2 * rtu::kIpv4Length),
                 configuration.node ? QString::number(*configuration.node) : QStringLiteral("-"));
    const QByteArray bytes = line.toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
        *error = QStringLiteral(
                     "The configuration read from the RTU cannot be saved to %1 (%2), "
                     "so nothing was erased.")
                     .arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
        return false;
    }
    return true;
}

}  // namespace

std::optional<Configuration> parseRecoveryLine(const QString& line, QString* error) {
    QMap<QString, QString> fields;
    for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype equals = word.indexOf(QLatin1Char('='));
        if (equals > 0) {
            fields.insert(word.left(equals), word.mid(equals + 1));
        }
    }
    Configuration configuration;
    const QStringList mac = fields.value(QStringLiteral("mac")).split(QLatin1Char(':'));
    bool ok = mac.size() == rtu::kMacAddressLength;
    for (int i = 0; ok && i < rtu::kMacAddressLength; ++i) {
        const uint value = mac[i].toUInt(&ok, 16);
        ok = ok && mac[i].size() == 2 && value <= 0xFF;
        configuration.mac[i] = std::uint8_t(value);
    }
    if (!ok) {
        *error = QStringLiteral("no MAC address (mac=AA:BB:CC:DD:EE:FF) in the line");
        return std::nullopt;
    }
    const char* const names[] = {"ip", "mask", "gateway"};
    for (int n = 0; n < 3; ++n) {
        const QStringList groups =
            fields.value(QString::fromLatin1(names[n])).split(QLatin1Char('.'));
        ok = groups.size() == rtu::kIpv4Length;
        for (int i = 0; ok && i < rtu::kIpv4Length; ++i) {
            const uint value = groups[i].toUInt(&ok, 10);
            ok = ok && value <= 255;
            configuration.network[n * rtu::kIpv4Length + i] = std::uint8_t(value);
        }
        if (!ok) {
            *error = QStringLiteral("no %1 address in the line").arg(QString::fromLatin1(names[n]));
            return std::nullopt;
        }
    }
    const uint node = fields.value(QStringLiteral("node")).toUInt(&ok, 10);
    if (!ok || node > 255) {
        *error = QStringLiteral("no node address in the line");
        return std::nullopt;
    }
    configuration.node = std::uint8_t(node);
    return configuration;
}

}  // namespace config

#include "operations/ConfigurationSteps.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "link/Link.h"

namespace config {

ReadResult readWord(Link& link, ReplyBytes& replyBytes, std::uint32_t address, int tries,
                    std::uint8_t* atAddress, std::uint8_t* atNext) {
    for (int t = 0; t < tries; ++t) {
        QByteArray request = rtu::readWordFrame(address);
        link.Transact(request, rtu::kReadWordLength, replyBytes, kTimeoutSeconds);
        if (rtu::exchangeFailed(request)) {
            continue;
        }
        if (!rtu::isReadWordReply(request, replyBytes)) {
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

QByteArray Configuration::macBytes() const {
    return QByteArray(reinterpret_cast<const char*>(mac.data()), int(mac.size()));
}

QByteArray Configuration::networkBytes() const {
    return QByteArray(reinterpret_cast<const char*>(network.data()), int(network.size()));
}

QString macText(const std::array<std::uint8_t, 6>& mac) {
    QStringList parts;
    for (std::uint8_t byte : mac) {
        parts << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    }
    return parts.join(QLatin1Char(':'));
}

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
    const QString line =
        QStringLiteral("%1 device=%2 mac=%3 ip=%4 mask=%5 gateway=%6 node=%7\r\n")
            .arg(QDateTime::currentDateTime().toString(Qt::ISODate),
                 link.port().deviceName(), macText(configuration.mac),
                 dottedText(configuration.network, 0), dottedText(configuration.network, 4),
                 dottedText(configuration.network, 8),
                 configuration.node ? QString::number(*configuration.node) : QStringLiteral("-"));
    const QByteArray bytes = line.toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
        *error = QStringLiteral("The configuration read from the RTU cannot be saved to %1 (%2), "
                                "so nothing was erased.")
                     .arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
        return false;
    }
    return true;
}

}  // namespace config

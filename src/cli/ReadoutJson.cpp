#include "cli/ReadoutJson.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "operations/ReadCurrentSettings.h"

namespace {
QJsonValue textOrNull(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// "10.00.00.1 " -> "10.0.0.1"
QJsonValue plainAddress(const QString& shown) {
    const QStringList parts = shown.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return QJsonValue::Null;
    }
    QStringList plain;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        if (!ok || value < 0 || value > 255) {
            return QJsonValue::Null;
        }
        plain << QString::number(value);
    }
    return plain.join(QLatin1Char('.'));
}

QJsonValue plainMac(const QString& shown) {
    return shown.isEmpty() ? QJsonValue(QJsonValue::Null)
                           : QJsonValue(QString(shown).replace(QLatin1Char('.'), QLatin1Char(':')));
}

QJsonValue nodeNumber(const QString& shown) {
    bool ok = false;
    const int node = shown.toInt(&ok);
    return ok ? QJsonValue(node) : QJsonValue(QJsonValue::Null);
}
}  // namespace

QByteArray readoutJson(const Readout& readout) {
    const auto shown = [&readout](const std::optional<QString>& box) {
        return readout.complete ? box.value_or(QString()) : QString();
    };
    const QJsonObject object{
        {QStringLiteral("complete"), readout.complete},
        {QStringLiteral("macAddress"), plainMac(shown(readout.macAddress))},
        {QStringLiteral("kernelVersion"), textOrNull(shown(readout.kernelVersion))},
        {QStringLiteral("mainVersion"), textOrNull(shown(readout.mainVersion))},
        {QStringLiteral("baseType"), textOrNull(shown(readout.baseType))},
        {QStringLiteral("ipAddress"), plainAddress(shown(readout.currentIp))},
        {QStringLiteral("subnetMask"), plainAddress(shown(readout.subnetMask))},
        {QStringLiteral("defaultGateway"), plainAddress(shown(readout.defaultGateway))},
        {QStringLiteral("nodeAddress"), nodeNumber(shown(readout.downloadedNodeAddress))},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

#include "cli/ReadoutJson.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "operations/Panel.h"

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

QByteArray readoutJson(const Panel& panel, bool complete) {
    const auto shown = [&panel, complete](Field field) {
        return complete ? panel.text(field) : QString();
    };
    const QJsonObject object{
        {QStringLiteral("complete"), complete},
        {QStringLiteral("macAddress"), plainMac(shown(Field::MacAddress))},
        {QStringLiteral("kernelVersion"), textOrNull(shown(Field::KernelVersion))},
        {QStringLiteral("mainVersion"), textOrNull(shown(Field::MainVersion))},
        {QStringLiteral("baseType"), textOrNull(shown(Field::BaseType))},
        {QStringLiteral("ipAddress"), plainAddress(shown(Field::CurrentIp))},
        {QStringLiteral("subnetMask"), plainAddress(shown(Field::CurrentSubNetMask))},
        {QStringLiteral("defaultGateway"), plainAddress(shown(Field::CurrentDefaultGateway))},
        {QStringLiteral("nodeAddress"), nodeNumber(shown(Field::DownloadedNodeAddress))},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

/*
 * Turns a readout into one line of compact JSON. Each helper maps one kind of value to its plain
 * form, or to null when the value is absent or has no such form, so a script finds the same keys
 * every time.
 */
#include "cli/ReadoutJson.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "operations/ConfigurationBlock.h"
#include "operations/ReadCurrentSettings.h"

namespace {
QJsonValue textOrNull(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// Null comes about in two ways: the group was not read, or its words do not give bytes.
QJsonValue macOrNull(const std::optional<WordGroup<6>>& mac) {
    const auto bytes = mac ? mac->bytes() : std::nullopt;
    return bytes ? QJsonValue(rtu::Mac(*bytes).text()) : QJsonValue(QJsonValue::Null);
}

// 10.0.0.1, without the box's zeros and blank.
QJsonValue addressOrNull(const std::optional<WordGroup<4>>& address) {
    const auto bytes = address ? address->bytes() : std::nullopt;
    return bytes ? QJsonValue(rtu::Ipv4(*bytes).text()) : QJsonValue(QJsonValue::Null);
}

QJsonValue nodeOrNull(const std::optional<NodeAddress>& node) {
    // get_if gives a null pointer when the variant holds its other alternative, so a node address
    // that was not downloaded ends as null.
    const std::uint8_t* downloaded = node ? std::get_if<std::uint8_t>(&*node) : nullptr;
    return downloaded ? QJsonValue(int(*downloaded)) : QJsonValue(QJsonValue::Null);
}
}  // namespace

QByteArray readoutJson(const Readout& readout) {
    const Readout nothing;
    // An incomplete readout is swapped for an empty one, so values read before it broke off do not
    // leak out beside "complete": false.
    const Readout& read = readout.complete ? readout : nothing;
    const auto shown = [&read](Field field) { return textOrNull(readout::boxText(read, field)); };
    const QJsonObject object{
        {QStringLiteral("complete"), readout.complete},
        {QStringLiteral("macAddress"), macOrNull(read.macAddress)},
        {QStringLiteral("kernelVersion"), shown(Field::KernelVersion)},
        {QStringLiteral("mainVersion"), shown(Field::MainVersion)},
        {QStringLiteral("baseType"), shown(Field::BaseType)},
        {QStringLiteral("ipAddress"), addressOrNull(read.ipAddress)},
        {QStringLiteral("subnetMask"), addressOrNull(read.subnetMask)},
        {QStringLiteral("defaultGateway"), addressOrNull(read.defaultGateway)},
        {QStringLiteral("nodeAddress"), nodeOrNull(read.nodeAddress)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

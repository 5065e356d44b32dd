/*
 * Reads the stored port values as text and later applies them to a link's port. read() only
 * collects; applyTo() takes settings, number and handshaking in that order, so a rejected
 * handshaking leaves the earlier values set.
 */
#include "link/StoredSettings.h"

#include <QStringList>
#include <QVariant>

#include "link/Link.h"

QString storedText(const QSettings& store, const QString& key) {
    const QVariant value = store.value(key);
    // QVariant's toString() gives an empty text for a list of several parts.
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(QLatin1Char(','));
    }
    return value.toString();
}

StoredPort StoredPort::read() {
    QSettings store;
    store.beginGroup(QStringLiteral("Properties"));
    return {storedText(store, QStringLiteral("Settings")),
            storedText(store, QStringLiteral("CommPort")),
            storedText(store, QStringLiteral("Handshaking"))};
}

bool StoredPort::applyTo(Link& link) const {
    SerialPort& port = link.port();
    if (!settings.isEmpty() && !port.setSettings(settings)) {
        link.warn(port.errorString());
        return false;
    }
    bool isNumber = false;
    const int number = commPort.trimmed().toInt(&isNumber);
    // Missing or non-numeric text leaves the port's number unchanged.
    if (isNumber) {
        port.setPortNumber(number);
    }
    const int mode = handshaking.trimmed().toInt(&isNumber);
    if (isNumber && !port.setHandshaking(mode)) {
        link.warn(port.errorString());
        return false;
    }
    return true;
}

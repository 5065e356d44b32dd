/*
 * Resolves a port number to a device and describes devices in text. Overrides kept in the map win
 * in choiceFor over the per-user settings, which are read afresh whenever no override exists, and
 * the platform's name is the last resort. The lookup in the system's port list compares devices by
 * deviceKey, so that different names of one device match.
 */
#include "link/PortMap.h"

#include <QSerialPortInfo>
#include <QSettings>

#include "link/SerialPort.h"
#include "link/StoredSettings.h"

// `error` is written only on refusal and must then not be null; a repeated number replaces the
// earlier device.
bool PortMap::takeOption(const QString& value, QString* error) {
    const qsizetype equals = value.indexOf(QLatin1Char('='));
    bool ok = false;
    const int number = value.left(equals).toInt(&ok);
    // For "3=/dev/ttyUSB0" the sign is at 1, so the number is 3 and the device starts at 2; "3="
    // is refused because 1 + 1 reaches its size of 2.
    if (equals < 0 || !ok || number < 1 || number > SerialPortBase::kHighestPortNumber ||
        equals + 1 >= value.size()) {
        *error = QStringLiteral("--com takes n=DEVICE with n from 1 to %1, not \"%2\"")
                     .arg(SerialPortBase::kHighestPortNumber)
                     .arg(value);
        return false;
    }
    m_overrides[number] = value.mid(equals + 1);
    return true;
}

PortMap::Choice PortMap::choiceFor(int number) const {
    // Presence decides, not content: an override hides the stored setting even if its text is
    // empty.
    if (m_overrides.contains(number)) {
        return {m_overrides.value(number), Source::Option};
    }
    const QString stored = storedText(QSettings(), storedKey(number)).trimmed();
    if (!stored.isEmpty()) {
        return {stored, Source::StoredSetting};
    }
    return {platformDefault(number), Source::PlatformDefault};
}

QString PortMap::storedKey(int number) {
    return QStringLiteral("Ports/Com%1").arg(number);
}

QString PortMap::presenceText(const QString& device) {
    return deviceExists(device) ? QStringLiteral("device present")
                                : QStringLiteral("no such device");
}

QString PortMap::sourceText(const Choice& choice, int number) {
    switch (choice.source) {
        case Source::Option:
            return QStringLiteral("from --com");
        case Source::StoredSetting:
            return QStringLiteral("from the stored setting %1").arg(storedKey(number));
        case Source::PlatformDefault:
            break;
    }
    return QStringLiteral("the platform default");
}

QString PortMap::fileTag(const QString& device) {
    // "/dev/ttyUSB0" is "ttyUSB0" in a file name, "\\.\COM12" is "COM12".
    QString name = device;
    for (const QLatin1String prefix : {QLatin1String("/dev/"), QLatin1String("\\\\.\\")}) {
        if (name.startsWith(prefix)) {
            name.remove(0, prefix.size());
        }
    }
    // Characters are replaced one for one: "/dev/pts/3" is "pts/3" by now and ends as "pts-3".
    for (QChar& c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                           c == QLatin1Char('.') || c == QLatin1Char('_');
        c = plain ? c : QLatin1Char('-');
    }
    return name;
}

QString PortMap::vendorProduct(const QSerialPortInfo& info) {
    if (!info.hasVendorIdentifier() || !info.hasProductIdentifier()) {
        return {};
    }
    // Zero padding keeps a short id at four hex digits: 0x403 gives "0403".
    return QStringLiteral("%1:%2")
        .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
        .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
}

PortMap::Listing PortMap::listingOf(const QString& device) {
    const QString key = deviceKey(device);
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (deviceKey(listedName(info)) != key) {
            continue;
        }
        Listing listing;
        listing.description = info.description();
        // A manufacturer equal to the description would only say the same twice.
        if (!info.manufacturer().isEmpty() && info.manufacturer() != info.description()) {
            listing.description += QStringLiteral(" (%1)").arg(info.manufacturer());
        }
        listing.vendorProduct = vendorProduct(info);
        listing.serialNumber = info.serialNumber();
        return listing;
    }
    return {};
}

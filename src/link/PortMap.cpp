#include "link/PortMap.h"

#include <QSettings>

#include "link/SerialPort.h"

bool PortMap::takeOptions(QStringList& args, QString* error) {
    for (int i = 0; i < args.size();) {
        QString value;
        if (args[i] == QLatin1String("--com") && i + 1 < args.size()) {
            value = args[i + 1];
            args.remove(i, 2);
        } else if (args[i].startsWith(QLatin1String("--com="))) {
            value = args[i].mid(6);
            args.remove(i);
        } else if (args[i] == QLatin1String("--com")) {
            *error = QStringLiteral("--com needs n=DEVICE");
            return false;
        } else {
            ++i;
            continue;
        }
        const qsizetype equals = value.indexOf(QLatin1Char('='));
        bool ok = false;
        const int number = value.left(equals).toInt(&ok);
        if (equals < 0 || !ok || number < 1 || number > SerialPortBase::kHighestPortNumber ||
            equals + 1 >= value.size()) {
            *error = QStringLiteral("--com takes n=DEVICE with n from 1 to %1, not \"%2\"")
                         .arg(SerialPortBase::kHighestPortNumber)
                         .arg(value);
            return false;
        }
        m_overrides[number] = value.mid(equals + 1);
    }
    return true;
}

namespace {
QString storedDevice(int number) {
    return QSettings().value(QStringLiteral("Ports/Com%1").arg(number)).toString().trimmed();
}
}  // namespace

QString PortMap::deviceFor(int number) const {
    if (m_overrides.contains(number)) {
        return m_overrides.value(number);
    }
    const QString stored = storedDevice(number);
    return stored.isEmpty() ? platformDefault(number) : stored;
}

PortMap::Source PortMap::sourceFor(int number) const {
    if (m_overrides.contains(number)) {
        return Source::Option;
    }
    return storedDevice(number).isEmpty() ? Source::PlatformDefault : Source::StoredSetting;
}

QString PortMap::platformDefault(int number) {
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(number);
#else
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
#endif
}

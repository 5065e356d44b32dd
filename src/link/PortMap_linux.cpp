#include <QFileInfo>
#include <QSerialPortInfo>

#include "link/PortMap.h"

QString PortMap::platformDefault(int number) {
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

bool PortMap::deviceExists(const QString& device) {
    // QSerialPortInfo lists neither pseudo-terminals nor most ttyS devices of a virtual machine.
    return QFileInfo::exists(device);
}

QString PortMap::deviceKey(const QString& device) {
    const QString canonical = QFileInfo(device).canonicalFilePath();
    return canonical.isEmpty() ? device : canonical;
}

QString PortMap::listedName(const QSerialPortInfo& info) {
    return info.systemLocation();
}

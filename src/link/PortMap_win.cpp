#include <QSerialPortInfo>

#include "link/PortMap.h"
#include "link/WinComm.h"

QString PortMap::platformDefault(int number) {
    return QStringLiteral("COM%1").arg(number);
}

bool PortMap::deviceExists(const QString& device) {
    const QString name = wincomm::portName(device);
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (info.portName().compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    // COM1 and its kind are names in the system's device namespace, not files, and the system's
    // port list leaves out some that open all the same (those of virtual port drivers, and
    // every port wine maps to a Linux device): an open tells.
    return wincomm::probe(device, wincomm::systemApi()).exists;
}

QString PortMap::deviceKey(const QString& device) {
    return wincomm::portName(device);
}

QString PortMap::listedName(const QSerialPortInfo& info) {
    // The name a technician knows from Device Manager, and that --port takes.
    return info.portName();
}

#include "link/PortSelection.h"

#include "link/Link.h"
#include "link/PortAccess.h"
#include "link/SerialPort.h"

bool selectComPort(Link& link, int number) {
    SerialPort& port = link.port();
    auto failed = [&] {
        const QString advice = port.isOpen() ? QString() : port_access::advice(port.deviceName());
        link.warn(advice.isEmpty() ? port.errorString()
                                   : port.errorString() + QStringLiteral(". ") + advice);
        return false;
    };
    if (port.portNumber() != number) {
        if (port.isOpen()) {
            port.close();
        }
        if (!port.setPortNumber(number) || !port.open()) {
            return failed();
        }
    }
    if (!port.isOpen() && !port.open()) {
        return failed();
    }
    if (!port.setSettings(QString::fromLatin1(kFixedLineSettings)) ||
        !port.setHandshaking(kNoHandshaking)) {
        return failed();
    }
    return true;
}

#include "link/PortSelection.h"

#include "link/PortAccess.h"
#include "link/SerialPort.h"

bool selectComPort(SerialPort& port, int number, const std::function<void(const QString&)>& warn) {
    auto failed = [&] {
        const QString advice = port.isOpen() ? QString() : port_access::advice(port.deviceName());
        warn(advice.isEmpty() ? port.errorString()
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

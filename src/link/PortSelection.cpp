#include "link/PortSelection.h"

#include "link/Link.h"
#include "link/PortDiagnosis.h"
#include "link/SerialPort.h"

bool selectComPort(Link& link, int number) {
    SerialPort& port = link.port();
    auto failed = [&] {
        link.warn(port.isOpen()
                      ? port.errorString()
                      : port_diagnosis::openFailureText(port.deviceName(), port.errorString()));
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

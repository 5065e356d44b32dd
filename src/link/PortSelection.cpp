/*
 * Brings a link's port to a chosen number and to the fixed line settings. selectComPort changes
 * the number when needed and leaves the rest to openPort. Both stop at the first failing step, and
 * a port still closed then gets a diagnosis built around its error text.
 */
#include "link/PortSelection.h"

#include "link/Link.h"
#include "link/PortDiagnosis.h"
#include "link/SerialPort.h"

namespace {
bool failed(Link& link) {
    link.warn(portFailureText(link));
    return false;
}
}  // namespace

QString portFailureText(const Link& link) {
    const SerialPort& port = link.port();
    return port.isOpen() ? port.errorString()
                         : port_diagnosis::openFailureText(port.deviceName(), port.errorString());
}

bool selectComPort(Link& link, int number) {
    SerialPort& port = link.port();
    if (port.portNumber() != number) {
        // setPortNumber refuses while the port is open, so closing comes first.
        if (port.isOpen()) {
            port.close();
        }
        if (!port.setPortNumber(number) || !port.open()) {
            return failed(link);
        }
    }
    return openPort(link);
}

bool openPort(Link& link, QString* portError) {
    SerialPort& port = link.port();
    // The chain stops at the first failure, so errorString() below is that step's text.
    const bool opened = (port.isOpen() || port.open()) &&
                        port.setSettings(QString::fromLatin1(kFixedLineSettings)) &&
                        port.setHandshaking(kNoHandshaking);
    if (opened) {
        return true;
    }
    if (portError) {
        *portError = port.errorString();
        return false;
    }
    return failed(link);
}

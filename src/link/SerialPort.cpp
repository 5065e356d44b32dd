/*
 * Checks and keeps the port number, line settings and handshaking for the back-ends. A value
 * refused here leaves the old one in place and a text in errorString(). The number can change only
 * while the port is closed, whereas settings and handshaking reach an open device at once through
 * applySettings().
 */
#include "link/SerialPort.h"

bool SerialPortBase::setPortNumber(int number) {
    if (isOpen()) {
        return fail(QStringLiteral("Port already open"));
    }
    if (number < 1 || number > kHighestPortNumber) {
        return fail(QStringLiteral("Invalid Port Number"));
    }
    m_portNumber = number;
    return true;
}

bool SerialPortBase::setSettings(const QString& settings) {
    const auto parsed = LineSettings::parse(settings);
    if (!parsed) {
        return fail(QStringLiteral("Invalid Port Setting: \"%1\"").arg(settings));
    }
    // Stored before it is applied, so the new settings stay even when applySettings() fails.
    m_settings = *parsed;
    return !isOpen() || applySettings();
}

bool SerialPortBase::setHandshaking(int mode) {
    if (mode < 0 || mode > 3) {
        return fail(QStringLiteral("Invalid property value"));
    }
    m_handshaking = mode;
    return !isOpen() || applySettings();
}

QString SerialPortBase::portNotOpenText() {
    return QStringLiteral("Operation valid only when the port is open");
}

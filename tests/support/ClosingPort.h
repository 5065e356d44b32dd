#pragma once

#include "sim/SimPort.h"

// The in-process port as the Qt adapter behaves when its device is lost: the call that finds
// the device gone fails with the device's text, and the port is closed from then on.
class ClosingPort final : public SerialPort {
public:
    explicit ClosingPort(SimPort& port) : m_port(port) {}

    int portNumber() const override { return m_port.portNumber(); }
    bool setPortNumber(int number) override { return m_port.setPortNumber(number); }
    bool isOpen() const override { return m_port.isOpen(); }
    bool open() override { return m_port.open(); }
    void close() override { m_port.close(); }
    bool setSettings(const QString& settings) override { return m_port.setSettings(settings); }
    QString settings() const override { return m_port.settings(); }
    bool setHandshaking(int mode) override { return m_port.setHandshaking(mode); }
    int handshaking() const override { return m_port.handshaking(); }
    QString deviceName() const override { return m_port.deviceName(); }

    bool write(const QByteArray& bytes) override { return closedOnFailure(m_port.write(bytes)); }
    qint64 bytesWaiting() override {
        const qint64 waiting = m_port.bytesWaiting();
        closedOnFailure(waiting >= 0);
        return waiting;
    }
    QByteArray readAll() override { return m_port.readAll(); }
    void waitForInput(std::chrono::milliseconds most) override { m_port.waitForInput(most); }
    QString errorString() const override { return m_port.errorString(); }

private:
    bool closedOnFailure(bool ok) {
        if (!ok && m_port.isOpen()) {
            m_port.close();
        }
        return ok;
    }

    SimPort& m_port;
};

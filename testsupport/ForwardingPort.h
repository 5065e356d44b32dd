/*
 * Passes port calls on to a SimPort unchanged, so that a derived test port overrides only the
 * calls it is about and inherits the rest. It keeps no state of its own: whether the port is open
 * and what it has received is the SimPort's to know, and a test may use that object directly as
 * well.
 */
#pragma once

#include "testsupport/SimPort.h"

// Hands every call to the in-process port; a test's port overrides what it watches or changes.
class ForwardingPort : public SerialPort {
public:
    // Only a reference is kept, so the SimPort must outlive this object.
    explicit ForwardingPort(SimPort& port) : m_port(port) {}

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
    bool write(const QByteArray& bytes) override { return m_port.write(bytes); }
    qint64 bytesWaiting() override { return m_port.bytesWaiting(); }
    QByteArray readAll() override { return m_port.readAll(); }
    void waitForInput(std::chrono::milliseconds most) override { m_port.waitForInput(most); }
    void waitForCount(qint64 count, std::chrono::milliseconds most) override {
        m_port.waitForCount(count, most);
    }
    QString errorString() const override { return m_port.errorString(); }
    void setWarningHandler(Warn warn) override { m_port.setWarningHandler(std::move(warn)); }

protected:
    // Open to derived ports, so that an override can still reach the real call and act on its
    // result.
    SimPort& m_port;
};

#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>

#include "link/LineSettings.h"
#include "link/PortDiagnosis.h"
#include "link/PortMap.h"

class QThread;

// The operations the tool needs of a serial-port component, and nothing more. A failing call
// returns false (or -1) and leaves its text in errorString(), as the component would raise it.
class SerialPort {
public:
    virtual ~SerialPort() = default;

    virtual int portNumber() const = 0;
    virtual bool setPortNumber(int number) = 0;
    virtual bool isOpen() const = 0;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool setSettings(const QString& settings) = 0;
    virtual QString settings() const = 0;
    virtual bool setHandshaking(int mode) = 0;
    virtual int handshaking() const = 0;
    // The device the current port number leads to, for messages and records.
    virtual QString deviceName() const = 0;

    virtual bool write(const QByteArray& bytes) = 0;
    // Count of received bytes not yet read, or -1 on failure.
    virtual qint64 bytesWaiting() = 0;
    virtual QByteArray readAll() = 0;
    // Blocks until new input arrives or the time passes, whichever is first.
    virtual void waitForInput(std::chrono::milliseconds most) = 0;
    // Blocks until `count` bytes in all are waiting or the time passes, whichever is first, so
    // that a reply coming byte by byte ends the wait once, with its last byte. A port that
    // cannot wait for a count waits for input as above.
    virtual void waitForCount(qint64 count, std::chrono::milliseconds most) {
        static_cast<void>(count);
        waitForInput(most);
    }
    // The caller is done with the port for now: from here on, whoever listens for input (an
    // event loop) hears of every byte again.
    virtual void settle() {}

    virtual QString errorString() const = 0;

    // What the system says of the device before anything opens it, for a diagnosis.
    virtual port_diagnosis::DeviceState probe() const {
        return port_diagnosis::probe(deviceName());
    }

    // The USB adapter behind the open port, for a diagnosis: its ids, driver and latency timer
    // as far as the system tells; empty for any other port.
    virtual QString adapterText() const { return {}; }

    // The thread that uses the port from now on; called on the thread that used it last. Only
    // a port built on Qt's own objects, which belong to one thread, needs to know.
    virtual void moveToThread(QThread* thread) { static_cast<void>(thread); }

    // Where a warning goes that is no failure of the port (a slow USB adapter).
    using Warn = std::function<void(const QString&)>;
    virtual void setWarningHandler(Warn warn) { static_cast<void>(warn); }
};

// Port number, settings and handshaking bookkeeping shared by every back-end; a back-end adds
// the device itself.
class SerialPortBase : public SerialPort {
public:
    static constexpr int kHighestPortNumber = 16;

    int portNumber() const override { return m_portNumber; }
    bool setPortNumber(int number) override;
    bool setSettings(const QString& settings) override;
    QString settings() const override { return m_settings.toString(); }
    bool setHandshaking(int mode) override;
    int handshaking() const override { return m_handshaking; }
    QString errorString() const override { return m_error; }
    void setWarningHandler(Warn warn) override { m_warn = std::move(warn); }

    static QString portNotOpenText();

protected:
    bool fail(const QString& text) {
        m_error = text;
        return false;
    }
    void warn(const QString& text) const {
        if (m_warn) {
            m_warn(text);
        }
    }
    const LineSettings& lineSettings() const { return m_settings; }
    // Called when settings or handshaking change while the port is open.
    virtual bool applySettings() { return true; }

private:
    int m_portNumber = 1;
    LineSettings m_settings;
    int m_handshaking = kNoHandshaking;
    QString m_error;
    Warn m_warn;
};

// A port on one of the system's devices: the one its number maps to (the window's Com 1 to 4),
// or one device named whatever the number (a command's --port).
class DevicePort : public SerialPortBase {
public:
    explicit DevicePort(PortMap map) : m_map(std::move(map)) {}
    explicit DevicePort(QString device) : m_device(std::move(device)) {}

    QString deviceName() const override {
        return m_device.isEmpty() ? m_map.deviceFor(portNumber()) : m_device;
    }

private:
    PortMap m_map;
    QString m_device;
};

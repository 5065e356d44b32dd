#pragma once

#include "link/SerialPort.h"
#include "sim/SimLine.h"

// A port whose input comes over the simulated line: what every fake port shares. Each adds how
// it opens and how it answers a write.
class SimLinePort : public SerialPortBase {
public:
    explicit SimLinePort(VirtualClock& clock) : m_line(clock) {}

    bool isOpen() const override { return m_open; }
    qint64 bytesWaiting() override {
        if (!m_open) {
            fail(portNotOpenText());
            return -1;
        }
        if (m_line.pollFails()) {
            fail(SimLine::deviceRemovedText());
            return -1;
        }
        return m_line.arrived();
    }
    QByteArray readAll() override { return m_line.takeArrived(); }
    void waitForInput(std::chrono::milliseconds most) override { m_line.waitForInput(most); }
    // A simulated line is always there, free and open to this user.
    port_diagnosis::DeviceState probe() const override {
        port_diagnosis::DeviceState state;
        state.exists = true;
        state.serial = true;
        return state;
    }

protected:
    SimLine m_line;
    bool m_open = false;
};

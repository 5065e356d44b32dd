/*
 * Joins the RTU model to the simulated line. A write is handed to the model at once, and the
 * replies are scheduled on the line, where polling finds them when the virtual clock has reached
 * their time. The model and the clock are held by reference and must outlive the port.
 */
#include "testsupport/SimPort.h"

SimPort::SimPort(RtuModel& rtu, VirtualClock& clock)
    : SimLinePort(clock), m_rtu(rtu), m_clock(clock) {}

QString SimPort::deviceName() const {
    return m_deviceName.isEmpty() ? QStringLiteral("sim:COM%1").arg(portNumber()) : m_deviceName;
}

bool SimPort::open() {
    if (m_open) {
        return fail(QStringLiteral("Port already open"));
    }
    if (m_line.deviceRemoved() || !m_existing.count(portNumber())) {
        return fail(QStringLiteral("No such file or directory: %1").arg(deviceName()));
    }
    m_open = true;
    // Counts successful openings only, as both refusals return earlier.
    ++m_openCount;
    m_line.clear();
    return true;
}

void SimPort::close() {
    m_open = false;
    m_line.discardArrived();
}

void SimPort::inject(const QByteArray& bytes, std::chrono::milliseconds after) {
    m_line.schedule(bytes, after);
}

bool SimPort::write(const QByteArray& bytes) {
    if (!m_open) {
        return fail(portNotOpenText());
    }
    if (m_line.deviceRemoved()) {
        fail(SimLine::deviceRemovedText());
        // The failure is reported before the port closes; later writes then fail with the text for
        // a port that is not open.
        if (m_closesOnLoss) {
            close();
        }
        return false;
    }
    m_written.append(bytes);
    for (auto& reply : m_rtu.receive(bytes, m_clock.now())) {
        // A late reply ignores both other delays. Otherwise they add up: 5 ms for the port and 20
        // ms for the reply make 25 ms.
        const auto after = reply.late ? RtuModel::kLateReplyDelay : m_replyDelay + reply.delay;
        if (reply.bytewise) {
            // Two replies in a row, or a stray byte before one, come in as a line delivers them.
            m_line.scheduleBytewise(reply.bytes, after, std::chrono::milliseconds(1));
        } else {
            m_line.schedule(reply.bytes, after);
        }
    }
    return true;
}

qint64 SimPort::bytesWaiting() {
    const qint64 waiting = SimLinePort::bytesWaiting();
    // The base also returns -1 for a closed port, so `m_open` limits this to the poll that finds
    // the loss.
    if (waiting < 0 && m_closesOnLoss && m_open) {
        close();
    }
    return waiting;
}

void SimPort::waitForInput(std::chrono::milliseconds most) {
    SimLinePort::waitForInput(most);
    if (m_onWait) {
        m_onWait();
    }
}

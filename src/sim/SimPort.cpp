/*
 * Plays a serial port with the RTU model behind it, on virtual time. write() hands the bytes to
 * the model at once and queues its replies, which reach the caller only when bytesWaiting(),
 * readAll() or waitForInput() delivers what is due. Open and unplugged are separate states:
 * pulling the device leaves the port open but makes write() and bytesWaiting() fail.
 */
#include "sim/SimPort.h"

#include <algorithm>

SimPort::SimPort(RtuModel& rtu, VirtualClock& clock) : m_rtu(rtu), m_clock(clock) {}

QString SimPort::deviceName() const {
    return QStringLiteral("sim:COM%1").arg(portNumber());
}

bool SimPort::open() {
    if (m_open) {
        return fail(QStringLiteral("Port already open"));
    }
    if (m_unplugged || !m_existing.count(portNumber())) {
        return fail(QStringLiteral("No such file or directory: %1").arg(deviceName()));
    }
    m_open = true;
    ++m_openCount;
    m_received.clear();
    // close() leaves queued replies in place, so without this a reply to the previous session
    // would turn up in the new one.
    m_scheduled.clear();
    return true;
}

void SimPort::close() {
    m_open = false;
    m_received.clear();
}

void SimPort::unplug() {
    m_unplugged = true;
}

void SimPort::inject(const QByteArray& bytes, std::chrono::milliseconds after) {
    m_scheduled.push_back({m_clock.now() + after, bytes});
    // The sort is stable so that bytes due at the same moment arrive in the order they were
    // injected.
    std::stable_sort(m_scheduled.begin(), m_scheduled.end(),
                     [](const Scheduled& a, const Scheduled& b) { return a.at < b.at; });
}

bool SimPort::write(const QByteArray& bytes) {
    if (!m_open || m_unplugged) {
        return fail(m_open ? QStringLiteral("The device was removed") : portNotOpenText());
    }
    m_written.append(bytes);
    for (auto& reply : m_rtu.receive(bytes, m_clock.now())) {
        // A late reply takes the fixed delay alone; m_replyDelay and the reply's own delay are not
        // added.
        const auto after = reply.late ? kLateReplyDelay : m_replyDelay + reply.delay;
        if (reply.heldBack == 0) {
            inject(reply.bytes, after);
            continue;
        }
        // Two replies in a row come in as a line delivers them, a byte at a time.
        for (int i = 0; i < reply.bytes.size(); ++i) {
            inject(reply.bytes.mid(i, 1), after + std::chrono::milliseconds(i));
        }
    }
    return true;
}

void SimPort::deliverDue() {
    while (!m_scheduled.empty() && m_scheduled.front().at <= m_clock.now()) {
        m_received.append(m_scheduled.front().bytes);
        m_scheduled.pop_front();
    }
}

qint64 SimPort::bytesWaiting() {
    if (!m_open || m_unplugged) {
        fail(m_open ? QStringLiteral("The device was removed") : portNotOpenText());
        return -1;
    }
    deliverDue();
    return m_received.size();
}

QByteArray SimPort::readAll() {
    deliverDue();
    return std::exchange(m_received, {});
}

void SimPort::waitForInput(std::chrono::milliseconds most) {
    // Like a real port: waits for new bytes, whatever is already waiting.
    auto until = m_clock.now() + most;
    if (!m_scheduled.empty()) {
        until = std::min(until, std::max(m_scheduled.front().at, m_clock.now()));
    }
    m_clock.set(until);
    deliverDue();
    // Runs after delivery, so the hook finds the clock already moved on.
    if (m_onWait) {
        m_onWait();
    }
}

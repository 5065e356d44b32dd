#include "link/TtySerialPort_linux.h"

#include <QFileInfo>
#include <algorithm>
#include <thread>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "link/PortDiagnosis_linux.h"

bool TtySerialPort::failWithPortError(const QString& context) {
    const QString text = context.isEmpty()
                             ? m_port.errorString()
                             : QStringLiteral("%1: %2").arg(context, m_port.errorString());
    return fail(text);
}

bool TtySerialPort::open() {
    if (m_port.isOpen()) {
        return fail(QStringLiteral("Port already open"));
    }
    m_port.setPortName(deviceName());
    if (!m_port.open(QIODevice::ReadWrite)) {
        const bool ok = failWithPortError(deviceName());
        m_port.clearError();
        return ok;
    }
    if (!applySettings()) {
        m_port.close();
        return false;
    }
    m_wakeCount = 0;
    requestLowLatency();
    // Bytes from before the open are not ours to read.
    m_port.clear();
    return true;
}

void TtySerialPort::requestLowLatency() {
    if (!m_system.ioctl) {
        return;
    }
    // A name under /dev/serial/by-id leads to the ttyUSB device that sysfs knows.
    const QFileInfo device(deviceName());
    const QString ttyName =
        QFileInfo(device.canonicalFilePath().isEmpty() ? device.absoluteFilePath()
                                                       : device.canonicalFilePath())
            .fileName();
    m_lowLatency = low_latency::ask(int(m_port.handle()), ttyName, m_system);
    if (!m_lowLatency.warning.isEmpty() && !m_latencyWarned) {
        m_latencyWarned = true;
        warn(m_lowLatency.warning);
    }
}

QString TtySerialPort::adapterText() const {
    return port_diagnosis::adapterText(
        port_diagnosis::adapterOf(deviceName(), m_lowLatency, m_system));
}

void TtySerialPort::close() {
    if (m_port.isOpen()) {
        lowerWakeCount();
        m_port.close();
    }
    m_wakeCount = 0;
    m_port.clearError();
    m_countSeen = 0;
    m_restSleptAt = 0;
}

bool TtySerialPort::applySettings() {
    const LineSettings& line = lineSettings();
    QSerialPort::Parity parity = QSerialPort::NoParity;
    switch (line.parity) {
        case 'E':
            parity = QSerialPort::EvenParity;
            break;
        case 'O':
            parity = QSerialPort::OddParity;
            break;
        case 'M':
            parity = QSerialPort::MarkParity;
            break;
        case 'S':
            parity = QSerialPort::SpaceParity;
            break;
        default:
            break;
    }
    const QSerialPort::StopBits stop = line.stopBitsTimesTwo == 2   ? QSerialPort::OneStop
                                       : line.stopBitsTimesTwo == 3 ? QSerialPort::OneAndHalfStop
                                                                    : QSerialPort::TwoStop;
    const QSerialPort::FlowControl flow = handshaking() == 0   ? QSerialPort::NoFlowControl
                                          : handshaking() == 1 ? QSerialPort::SoftwareControl
                                                               : QSerialPort::HardwareControl;
    const bool ok =
        m_port.setBaudRate(line.baud) && m_port.setDataBits(QSerialPort::DataBits(line.dataBits)) &&
        m_port.setParity(parity) && m_port.setStopBits(stop) && m_port.setFlowControl(flow);
    if (!ok) {
        // Modem-line and speed requests that a pseudo-terminal turns down are no port failure.
        if (m_port.error() == QSerialPort::UnsupportedOperationError) {
            m_port.clearError();
            return true;
        }
        const bool result = failWithPortError({});
        m_port.clearError();
        return result;
    }
    return true;
}

bool TtySerialPort::recoverFromError() {
    switch (m_port.error()) {
        case QSerialPort::NoError:
        case QSerialPort::TimeoutError:
        case QSerialPort::UnsupportedOperationError:
            m_port.clearError();
            return true;
        case QSerialPort::ReadError: {
            // Qt 6.4 reports a hang-up as a read error with a stale system text. The device is
            // gone then, and its name may already lead to another one (the next adapter plugged
            // in, the machine's next pseudo-terminal), so the name is not opened again.
            if (hungUp()) {
                fail(QStringLiteral("%1: device disconnected").arg(deviceName()));
                m_port.close();
                m_port.clearError();
                return false;
            }
            // Otherwise a spurious read error, after which Qt 6.4 stops reading; a reopen brings
            // it back.
            m_port.close();
            m_port.clearError();
            m_wakeCount = 0;
            if (m_port.open(QIODevice::ReadWrite) && applySettings()) {
                requestLowLatency();
                return true;
            }
            failWithPortError(deviceName());
            m_port.close();
            m_port.clearError();
            return false;
        }
        default:
            // The device is gone (a pulled adapter, a closed pseudo-terminal).
            failWithPortError(deviceName());
            m_port.close();
            m_port.clearError();
            return false;
    }
}

bool TtySerialPort::hungUp() const {
    pollfd device{int(m_port.handle()), 0, 0};
    return ::poll(&device, 1, 0) == 1 && (device.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool TtySerialPort::write(const QByteArray& bytes) {
    if (!m_port.isOpen()) {
        return fail(portNotOpenText());
    }
    QByteArrayView rest(bytes);
    // A frame fits the driver's buffer, so it goes straight to the device. QSerialPort's own
    // path arms a write notifier, which costs two event-loop wake-ups on every frame. What the
    // device does not take, and every error, is left to QSerialPort.
    if (m_port.bytesToWrite() == 0) {
        const ssize_t written = ::write(m_port.handle(), rest.data(), size_t(rest.size()));
        if (written == rest.size()) {
            return true;
        }
        if (written > 0) {
            rest = rest.sliced(written);
        }
    }
    if (m_port.write(rest.data(), rest.size()) != rest.size()) {
        recoverFromError();
        return false;
    }
    m_port.flush();
    return m_port.error() == QSerialPort::NoError || recoverFromError();
}

qint64 TtySerialPort::bytesWaiting() {
    if (!m_port.isOpen()) {
        fail(portNotOpenText());
        return -1;
    }
    if (m_port.error() != QSerialPort::NoError && !recoverFromError()) {
        return -1;
    }
    m_countSeen = m_port.bytesAvailable();
    return m_countSeen;
}

QByteArray TtySerialPort::readAll() {
    m_countSeen = 0;
    m_restSleptAt = 0;
    return m_port.readAll();
}

void TtySerialPort::waitForInput(std::chrono::milliseconds most) {
    if (!m_port.isOpen()) {
        return;
    }
    // A single byte must end this wait: a quiet line is broken by one stray byte.
    lowerWakeCount();
    // New means since the caller last counted. Bytes that the event loop has read into the
    // buffer meanwhile no longer wake a wait on the device, which would then sleep the whole
    // slice with the reply complete; a part of a reply already counted must still not turn
    // this into a spin.
    if (m_port.bytesAvailable() == m_countSeen) {
        m_port.waitForReadyRead(int(most.count()));
    }
}

void TtySerialPort::waitForCount(qint64 count, std::chrono::milliseconds most) {
    if (!m_port.isOpen()) {
        return;
    }
    const qint64 buffered = m_port.bytesAvailable();
    if (buffered >= count) {
        return;
    }
    // The bytes not yet in QSerialPort's buffer are the kernel's; it reports the device
    // readable only once the wake count of them are in, so the poll inside waitForReadyRead
    // sleeps through the reply's first bytes and returns with its last.
    if (!raiseWakeCount(count - buffered)) {
        sleepForRest(count, most);
        return;
    }
    m_port.waitForReadyRead(int(most.count()));
    if (m_port.bytesAvailable() < count) {
        // A reply still short leaves its first bytes with the kernel; they are taken in now,
        // or a reply cut short would go unlogged.
        lowerWakeCount();
        m_port.waitForReadyRead(0);
    }
    // A whole reply leaves the count raised: the next wait is most likely for a reply of the
    // same length, and setting it back here would put two system calls between the reply and
    // the next request.
}

bool TtySerialPort::raiseWakeCount(qint64 count) {
    const int wanted = int(std::min<qint64>(count, 255));
    if (m_wakeCount == wanted) {
        return true;
    }
    const int fd = int(m_port.handle());
    termios line{};
    if (::tcgetattr(fd, &line) != 0) {
        return false;
    }
    if (m_wakeCount == 0) {
        m_ownWakeCount = line.c_cc[VMIN];
        m_ownWakeTime = line.c_cc[VTIME];
    }
    line.c_cc[VMIN] = cc_t(wanted);
    line.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &line) != 0) {
        return false;
    }
    m_wakeCount = wanted;
    return true;
}

void TtySerialPort::lowerWakeCount() {
    if (m_wakeCount == 0 || !m_port.isOpen()) {
        return;
    }
    const int fd = int(m_port.handle());
    termios line{};
    if (::tcgetattr(fd, &line) == 0) {
        line.c_cc[VMIN] = m_ownWakeCount;
        line.c_cc[VTIME] = m_ownWakeTime;
        if (::tcsetattr(fd, TCSANOW, &line) == 0) {
            m_wakeCount = 0;
        }
    }
}

void TtySerialPort::sleepForRest(qint64 count, std::chrono::milliseconds most) {
    const qint64 buffered = m_port.bytesAvailable();
    if (buffered == 0 || buffered <= m_restSleptAt) {
        waitForInput(most);
        return;
    }
    // A device that sends at the line's rate would wake the wait once per byte; one sleep for
    // the rest of the reply costs one wake. Whatever came meanwhile is taken in after it.
    m_restSleptAt = buffered;
    const auto rest =
        std::min<std::chrono::microseconds>(lineSettings().byteTime() * (count - buffered), most);
    std::this_thread::sleep_for(rest);
    m_port.waitForReadyRead(0);
}

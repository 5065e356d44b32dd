#include "link/WinSerialPort.h"

#include <algorithm>

using namespace std::chrono;

namespace {
// Reads never last longer than this per call, whatever the caller asks: an all-zero total
// time-out would mean "wait for ever".
constexpr milliseconds kLongestRead{60'000};

wincomm::CommState commState(const LineSettings& line, int handshaking) {
    wincomm::CommState state;
    state.baud = std::uint32_t(line.baud);
    state.byteSize = std::uint8_t(line.dataBits);
    switch (line.parity) {
        case 'O':
            state.parity = 1;
            break;
        case 'E':
            state.parity = 2;
            break;
        case 'M':
            state.parity = 3;
            break;
        case 'S':
            state.parity = 4;
            break;
        default:
            state.parity = 0;
            break;
    }
    state.stopBits = line.stopBitsTimesTwo == 2 ? 0 : line.stopBitsTimesTwo == 3 ? 1 : 2;
    // 1 XOn/XOff, 2 RTS/CTS, 3 both.
    state.xonXoff = handshaking == 1 || handshaking == 3;
    state.rtsCts = handshaking == 2 || handshaking == 3;
    return state;
}

// The errors a call on an open port gives once its device is gone.
bool meansGone(std::uint32_t code) {
    using namespace wincomm;
    return code == kAccessDenied || code == kBadCommand || code == kGenFailure ||
           code == kDeviceNotConnected || code == kDeviceRemoved || code == kOperationAborted ||
           code == kInvalidHandle;
}
}  // namespace

QString WinSerialPort::systemText(std::uint32_t code) const {
    const QString text = m_api.errorText(code).trimmed();
    return text.isEmpty() ? QStringLiteral("system error %1").arg(code) : text;
}

bool WinSerialPort::open() {
    if (isOpen()) {
        return fail(QStringLiteral("Port already open"));
    }
    const QString device = deviceName();
    // Windows refuses a second open of a COM port; wine does not, so another copy of the tool
    // that holds the port is asked first.
    if (wincomm::otherCopyHolding(device, m_api)) {
        return fail(QStringLiteral("%1: %2").arg(device, systemText(wincomm::kAccessDenied)));
    }
    const wincomm::Handle handle = m_api.open(wincomm::devicePath(device));
    if (!handle) {
        const std::uint32_t error = m_api.lastError();
        return fail(QStringLiteral("%1: %2").arg(device, systemText(error)));
    }
    m_handle = handle;
    m_timeouts.reset();
    if (!applySettings() || !useTimeouts(milliseconds(1))) {
        const QString error = errorString();
        close();
        return fail(error);
    }
    // Bytes from before the open are not ours to read.
    m_api.purge(m_handle);
    m_buffer.clear();
    m_countSeen = 0;
    m_holderRecord = m_api.publish(wincomm::holderRecordName(device),
                                   wincomm::holderRecord(m_api.processId(), m_api.programName()));
    m_fineTimer = m_api.fineTimer();
    adviseOnLatency();
    return true;
}

void WinSerialPort::adviseOnLatency() {
    const QString port = wincomm::portName(deviceName());
    if (m_adviceCheckedFor == port) {
        return;
    }
    m_adviceCheckedFor = port;
    const wincomm::AdapterFacts facts = m_api.adapter(port);
    if (facts.latencyTimerMs && *facts.latencyTimerMs > 1) {
        warn(wincomm::latencyAdvice(port, *facts.latencyTimerMs));
    }
}

QString WinSerialPort::adapterText() const {
    return port_diagnosis::adapterText(m_api.adapter(wincomm::portName(deviceName())));
}

void WinSerialPort::close() {
    if (m_handle) {
        m_api.close(m_handle);
        m_handle = nullptr;
    }
    m_holderRecord.reset();
    m_fineTimer.reset();
    m_buffer.clear();
    m_countSeen = 0;
    m_timeouts.reset();
}

bool WinSerialPort::applySettings() {
    if (!m_api.setState(m_handle, commState(lineSettings(), handshaking()))) {
        const std::uint32_t error = m_api.lastError();
        return fail(QStringLiteral("%1: %2").arg(deviceName(), systemText(error)));
    }
    return true;
}

bool WinSerialPort::useTimeouts(milliseconds readTotal) {
    wincomm::Timeouts timeouts;
    timeouts.readConstant =
        std::uint32_t(std::clamp(readTotal, milliseconds(1), kLongestRead).count());
    timeouts.writeMultiplier =
        std::uint32_t(ceil<milliseconds>(lineSettings().byteTime()).count()) + 1;
    timeouts.writeConstant = std::uint32_t(kWriteSlack.count());
    if (m_timeouts == timeouts) {
        return true;
    }
    if (!m_api.setTimeouts(m_handle, timeouts)) {
        return lose();
    }
    m_timeouts = timeouts;
    return true;
}

bool WinSerialPort::lose() {
    const std::uint32_t code = m_api.lastError();
    const QString text = meansGone(code)
                             ? QStringLiteral("%1: device disconnected").arg(deviceName())
                             : QStringLiteral("%1: %2").arg(deviceName(), systemText(code));
    close();
    return fail(text);
}

bool WinSerialPort::write(const QByteArray& bytes) {
    if (!isOpen()) {
        return fail(portNotOpenText());
    }
    std::uint32_t put = 0;
    if (!m_api.write(m_handle, bytes.constData(), std::uint32_t(bytes.size()), &put)) {
        return lose();
    }
    if (put != std::uint32_t(bytes.size())) {
        // The line is held: handshaking that the other side never releases.
        return fail(QStringLiteral("%1: Write timed out").arg(deviceName()));
    }
    return true;
}

std::optional<std::uint32_t> WinSerialPort::takeQueued() {
    std::uint32_t queued = 0;
    if (!m_api.queued(m_handle, &queued)) {
        lose();
        return std::nullopt;
    }
    // What the driver holds is there to read: the time-out set last never comes into it.
    if (queued > 0 && !readFor(queued, std::nullopt)) {
        return std::nullopt;
    }
    return queued;
}

bool WinSerialPort::readFor(qint64 size, std::optional<milliseconds> most) {
    if (most && !useTimeouts(*most)) {
        return false;
    }
    const qsizetype before = m_buffer.size();
    m_buffer.resize(before + size);
    std::uint32_t got = 0;
    const bool ok = m_api.read(m_handle, m_buffer.data() + before, std::uint32_t(size), &got);
    m_buffer.resize(before + (ok ? qsizetype(std::min<std::uint32_t>(got, size)) : 0));
    return ok || lose();
}

qint64 WinSerialPort::bytesWaiting() {
    if (!isOpen()) {
        fail(portNotOpenText());
        return -1;
    }
    if (!takeQueued()) {
        return -1;
    }
    m_countSeen = m_buffer.size();
    return m_countSeen;
}

QByteArray WinSerialPort::readAll() {
    m_countSeen = 0;
    return std::exchange(m_buffer, {});
}

void WinSerialPort::waitForInput(milliseconds most) {
    if (!isOpen() || m_buffer.size() > m_countSeen) {
        return;
    }
    // One byte ends the wait: a quiet line is broken by one stray byte.
    if (takeQueued() == 0u) {
        readFor(1, most);
    }
}

void WinSerialPort::waitForCount(qint64 count, milliseconds most) {
    if (!isOpen() || m_buffer.size() >= count) {
        return;
    }
    // The driver ends the read when the count is in, at the latest when the time is up.
    readFor(count - m_buffer.size(), most);
}

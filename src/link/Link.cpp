#include "link/Link.h"

#include <algorithm>

Link::Link(SerialPort& port, const Clock& clock, DiagnosticLog& log, Warn warn)
    : m_port(port), m_clock(clock), m_log(log), m_warn(std::move(warn)) {
    m_log.setTroubleHandler([this](const QString& text) { this->warn(text); });
    m_port.setWarningHandler([this](const QString& text) { this->warn(text); });
}

Link::~Link() {
    m_log.setTroubleHandler({});
    m_port.setWarningHandler({});
}

QByteArray Link::hexText(const char* prefix, const QByteArray& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const QByteArrayView start(prefix);
    QByteArray line(start.size() + bytes.size() * 3, Qt::Uninitialized);
    char* out = std::copy(start.begin(), start.end(), line.data());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x10) {
            *out++ = kDigits[byte >> 4];
        }
        *out++ = kDigits[byte & 0x0F];
        *out++ = ' ';
    }
    line.truncate(out - line.constData());
    return line;
}

QString Link::replyOverflowText() {
    return QStringLiteral("Subscript out of range");
}

Link::Reply Link::fail(Reply reply, Exchange how, const QString& text) {
    reply.how = how;
    if (how == Exchange::PortFailure) {
        m_portLost = !m_port.isOpen();
    }
    warn(text);
    return reply;
}

bool Link::portFailed() {
    m_portLost = !m_port.isOpen();
    warn(m_port.errorString());
    return false;
}

bool Link::lineClean(Clean how) {
    using namespace std::chrono;
    auto until = m_clock.now();
    if (how == Clean::StaysQuiet) {
        const auto byteTime =
            LineSettings::parse(m_port.settings()).value_or(LineSettings{}).byteTime();
        const auto leaves = m_requestSentAt + ceil<milliseconds>(byteTime * m_requestLength);
        until = std::max(until, leaves) + kQuietLine;
    }
    for (;;) {
        const qint64 waiting = m_port.bytesWaiting();
        if (waiting < 0) {
            return portFailed();
        }
        if (waiting > 0) {
            return false;
        }
        const auto now = m_clock.now();
        if (now >= until) {
            return true;
        }
        m_port.waitForInput(std::clamp(until - now, milliseconds(1), kWaitSlice));
    }
}

Link::Reply Link::Transact(const QByteArray& request, int expectedLength, int timeoutSeconds,
                           ReplyEnd end) {
    using namespace std::chrono;

    m_portLost = false;
    Reply reply;

    // Stale input is kept: with no reply it is what the rx line shows.
    QByteArray buffer;
    const qint64 stale = m_port.bytesWaiting();
    if (stale < 0) {
        return fail(reply, Exchange::PortFailure, m_port.errorString());
    }
    if (stale > 0) {
        buffer = m_port.readAll();
    }

    // The request goes out before its log line: the time from a reply to the next request is
    // what an upgrade of many small frames waits on.
    const bool sent = m_port.write(request);
    m_log.writeLatin1Lines({hexText("tx: ", request)}, false);
    if (!sent) {
        return fail(reply, Exchange::PortFailure, m_port.errorString());
    }
    reply.sent = true;
    m_requestSentAt = m_clock.now();
    m_requestLength = request.size();

    // Whole seconds on a monotonic clock: the wait lasts between T and T + 1 seconds.
    const auto startSecond = duration_cast<seconds>(m_clock.now());
    qint64 lastCount = -1;
    auto countSeenAt = m_clock.now();
    bool timedOut = false;
    for (;;) {
        const auto now = m_clock.now();
        timedOut = duration_cast<seconds>(now) - startSecond > seconds(timeoutSeconds);
        const qint64 waiting = m_port.bytesWaiting();
        if (waiting < 0) {
            return fail(reply, Exchange::PortFailure, m_port.errorString());
        }
        if (waiting != lastCount) {
            lastCount = waiting;
            countSeenAt = now;
        }
        const bool quietDue = end == ReplyEnd::AfterQuietLine && waiting == expectedLength &&
                              now - countSeenAt < kQuietLine;
        const bool complete = waiting == expectedLength && !quietDue;
        if (complete || timedOut) {
            break;
        }
        // Wakes when the reply is in, at the latest when the time-out is due.
        const auto after = m_clock.now();
        auto wait = duration_cast<milliseconds>(startSecond + seconds(timeoutSeconds + 1) - after) +
                    milliseconds(1);
        if (quietDue) {
            wait = std::min(wait, countSeenAt + kQuietLine - after);
        }
        wait = std::clamp(wait, milliseconds(1), kWaitSlice);
        // Short of the length, one wake for the whole reply; at or past it only a byte more
        // matters, to the quiet line and to the equality test.
        if (waiting < expectedLength) {
            m_port.waitForCount(expectedLength, wait);
        } else {
            m_port.waitForInput(wait);
        }
    }

    const qint64 waiting = m_port.bytesWaiting();
    if (waiting < 0) {
        return fail(reply, Exchange::PortFailure, m_port.errorString());
    }
    if (waiting > 0) {
        buffer = m_port.readAll();
        reply.received = buffer.size();
        reply.bytes = buffer.left(kReplyCapacity);
        if (buffer.size() > kReplyCapacity) {
            // The rx line stays out, as it always has for a reply too long to take.
            return fail(reply, Exchange::Overflow, replyOverflowText());
        }
    }
    m_log.writeLatin1Lines({hexText("rx: ", buffer)}, true);
    reply.how = timedOut ? Exchange::TimedOut : Exchange::Replied;
    return reply;
}

/*
 * Serves a simulated RTU on a pseudo-terminal and gives its replies the timing of a serial line.
 * The loop in run() drives everything: it runs the due events of a time-ordered queue, sends
 * output, then sleeps until the next due time, input from the client or a sign on stopFd. A reply
 * waits in m_events until it is due, moves to m_output and, with an adapter latency set, through
 * m_adapterHeld before it is written to the master. The device can also be closed after a set
 * number of requests and opened again later.
 */
#include "sim/PtyHost_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>
#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "rtu/RtuProtocol.h"

namespace {

// Reads errno, so it must run before any close() or other call that could change it.
QString systemError(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

// Without O_NONBLOCK the read loop in receiveFromLine would hang once the line is drained, since
// it reads until EAGAIN.
bool setFlags(int fd) {
    const int status = ::fcntl(fd, F_GETFL);
    return status >= 0 && ::fcntl(fd, F_SETFL, status | O_NONBLOCK) == 0 &&
           ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

bool takesFlashTime(const QByteArray& request) {
    if (request.size() < 3) {
        return false;
    }
    const auto command = std::uint8_t(request[2]);
    return command == rtu::EraseSector || command == rtu::WriteBytes;
}

timespec toTimespec(std::chrono::steady_clock::duration span) {
    using namespace std::chrono;
    // ppoll refuses a negative time-out with EINVAL, and a due time already past would give one.
    span = std::max(span, steady_clock::duration::zero());
    const auto whole = duration_cast<seconds>(span);
    return timespec{time_t(whole.count()), long(duration_cast<nanoseconds>(span - whole).count())};
}

}  // namespace

PtyHost::PtyHost(RtuModel& rtu, PtyHostOptions options, Announce announce)
    : m_rtu(rtu), m_options(std::move(options)), m_announce(std::move(announce)) {
    // Changes made before the host took over count as saved; only later ones lead to a write of
    // the image.
    m_savedChanges = m_rtu.flashChanges();
}

PtyHost::~PtyHost() {
    closeDevice();
}

bool PtyHost::open(QString* error) {
    return openDevice(error);
}

// Serves both the first opening and a reappearance. The members are set only after every step has
// succeeded; a failure closes what was opened here and leaves them as they were.
bool PtyHost::openDevice(QString* error) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        *error = systemError("posix_openpt");
        return false;
    }
    const char* name = nullptr;
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || !(name = ::ptsname(master)) ||
        !setFlags(master)) {
        *error = systemError("pseudo-terminal set-up");
        ::close(master);
        return false;
    }
    const QString path = QString::fromLocal8Bit(name);
    // Held open for good: the master then never sees a hang-up when the client closes.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // The terminal must be raw: otherwise it would echo the RTU's replies back to the master as if
    // the client had sent them, and change or hold back some bytes.
    termios line{};
    if (slave < 0 || ::tcgetattr(slave, &line) != 0) {
        *error = systemError(name);
        if (slave >= 0) {
            ::close(slave);
        }
        ::close(master);
        return false;
    }
    ::cfmakeraw(&line);
    ::cfsetispeed(&line, B19200);
    ::cfsetospeed(&line, B19200);
    // The settings belong to the terminal and not to this descriptor, so a client that opens the
    // path later finds them in force.
    if (::tcsetattr(slave, TCSANOW, &line) != 0) {
        *error = systemError(name);
        ::close(slave);
        ::close(master);
        return false;
    }
    m_master = master;
    m_slave = slave;
    m_devicePath = path;
    m_rtu.resetReceiver();
    // A half-received request or a full client side belonged to the device before this one.
    m_requestStartedAt.reset();
    m_outputBlocked = false;
    m_adapterDeliveredAt = Clock::now();
    return true;
}

void PtyHost::closeDevice() {
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
    if (m_slave >= 0) {
        ::close(m_slave);
        m_slave = -1;
    }
    m_output.clear();
    m_adapterHeld.clear();
    // Replies go with the device they were meant for. Save and Reappear events stay, as they do
    // not need an open device.
    std::erase_if(m_events, [](const Event& e) { return e.kind == EventKind::Reply; });
}

void PtyHost::schedule(Event event) {
    // upper_bound puts the event behind those with the same due time, so replies due together keep
    // their order.
    const auto at =
        std::upper_bound(m_events.begin(), m_events.end(), event.due,
                         [](Clock::time_point due, const Event& e) { return due < e.due; });
    m_events.insert(at, std::move(event));
}

PtyHost::Clock::duration PtyHost::wireTime(qsizetype bytes) const {
    using namespace std::chrono;
    if (m_options.paceBaud <= 0) {
        return Clock::duration::zero();
    }
    // Ten bits a byte: start, eight data bits, stop.
    return duration_cast<Clock::duration>(
        nanoseconds(bytes * 10 * 1'000'000'000LL / m_options.paceBaud));
}

bool PtyHost::run(int stopFd, QString* error) {
    if (m_options.paceBaud > 0) {
        // A byte lasts 520 us at 19200 baud; the default 50 us of timer slack would be felt.
        ::prctl(PR_SET_TIMERSLACK, 1UL);
    }
    for (;;) {
        const auto now = Clock::now();
        // Events come first because they fill m_output, which sendOutput then empties; the closing
        // check comes last because it needs both stores empty.
        if (!runDueEvents(now, error) || !sendOutput(now, error)) {
            return false;
        }
        closeWhenClientGoesOn(now);

        // The earliest of the next event, the next paced byte and the adapter's timer. With none
        // of them, ppoll sleeps until a descriptor is ready.
        std::optional<Clock::time_point> wakeAt;
        if (!m_events.empty()) {
            wakeAt = m_events.front().due;
        }
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {m_master, POLLIN, 0}};
        const nfds_t count = m_master >= 0 ? 2 : 1;
        if (m_master >= 0 && !m_output.isEmpty()) {
            // A blocked line waits for POLLOUT and not for a time: its due time may have passed
            // already, and the loop would then spin until the client reads.
            if (m_outputBlocked) {
                fds[1].events |= POLLOUT;
            } else {
                wakeAt = wakeAt ? std::min(*wakeAt, m_nextByteAt) : m_nextByteAt;
            }
        }
        if (m_master >= 0 && !m_adapterHeld.isEmpty()) {
            if (m_outputBlocked) {
                fds[1].events |= POLLOUT;
            } else {
                wakeAt = wakeAt ? std::min(*wakeAt, m_adapterDue) : m_adapterDue;
            }
        }
        timespec timeout{};
        if (wakeAt) {
            // A timer fires tens of microseconds late; paced, the last stretch is polled, so
            // that a byte is on the line when it is due and not when the timer gets round to it.
            const auto spin = m_options.paceBaud > 0 ? Clock::duration(m_options.pacingSpin)
                                                     : Clock::duration::zero();
            timeout = toTimespec(*wakeAt - Clock::now() - spin);
        }
        if (::ppoll(fds, count, wakeAt ? &timeout : nullptr, nullptr) < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = systemError("ppoll");
            return false;
        }
        // Anything on stopFd ends the loop as a success, a hang-up of its other end included.
        if (fds[0].revents != 0) {
            return true;
        }
        if (count < 2 || fds[1].revents == 0) {
            continue;
        }
        if (fds[1].revents & POLLOUT) {
            m_outputBlocked = false;
        }
        // Input is tested before the hang-up, so bytes that arrive together with one are still
        // read. The time is taken anew, as `now` dates from before the sleep.
        if (fds[1].revents & POLLIN) {
            if (!receiveFromLine(Clock::now(), error)) {
                return false;
            }
        } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            *error = QStringLiteral("%1 hung up").arg(m_devicePath);
            return false;
        }
    }
}

bool PtyHost::runDueEvents(Clock::time_point now, QString* error) {
    while (!m_events.empty() && m_events.front().due <= now) {
        Event event = std::move(m_events.front());
        m_events.pop_front();
        switch (event.kind) {
            case EventKind::Reply:
                // An idle line starts the reply when it is due, but not before the previous byte
                // has had its time. Onto a busy line the bytes are only appended and keep the
                // running pace.
                if (m_output.isEmpty()) {
                    m_nextByteAt = std::max(m_nextByteAt, event.due);
                }
                m_output.append(event.bytes);
                break;
            case EventKind::Save: {
                // Cleared before the save, so that a later flash change can schedule the next one.
                m_saveScheduled = false;
                QString trouble;
                if (!saveImage(&trouble)) {
                    // The served RTU is still good; only its keeping between runs failed.
                    qWarning("%s", qPrintable(trouble));
                    // The changes count as saved although they are not, so that the next request
                    // does not schedule the same failing save again; a new flash change does.
                    m_savedChanges = m_rtu.flashChanges();
                }
                break;
            }
            case EventKind::Reappear:
                if (!openDevice(error)) {
                    return false;
                }
                // The new pseudo-terminal may have another name than the old one, so its path is
                // announced.
                m_announce(QStringLiteral("reappeared %1").arg(m_devicePath));
                break;
        }
    }
    return true;
}

bool PtyHost::receiveFromLine(Clock::time_point now, QString* error) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        if (got < 0) {
            *error = systemError(qPrintable(m_devicePath));
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (m_closing) {
            // The client goes on after the last request: the device goes, and what came with
            // this never reaches the RTU.
            m_clientWentOn = true;
            return true;
        }
        // A request begins with the first byte after a completed request or after a pause longer
        // than kInterByteGap; its start is what takeReplies measures wire time from.
        if (!m_requestStartedAt || now - m_lastByteAt > RtuModel::kInterByteGap) {
            m_requestStartedAt = now;
        }
        m_lastByteAt = now;
        // The count before receive() shows how many requests these bytes completed: none, one or
        // several.
        const std::size_t known = m_rtu.requests().size();
        const auto replies = m_rtu.receive(
            QByteArray(buffer, got),
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()));
        if (m_rtu.requests().size() != known) {
            // Must come before the reset, since takeReplies needs the start of the request.
            takeReplies(replies, now, known);
            m_requestStartedAt.reset();
        }
        noteFlashChange(now);
        if (m_options.closeAfter > 0 && !m_closeDone &&
            m_rtu.requests().size() >= std::size_t(m_options.closeAfter)) {
            // Bytes still unread stay in the terminal. The next read that brings any finds
            // m_closing set and takes them as the client going on.
            m_closing = true;
            return true;
        }
    }
}

void PtyHost::takeReplies(const std::vector<RtuModel::Reply>& replies, Clock::time_point now,
                          std::size_t known) {
    // Where each new request ends on the wire, counted from its first byte's arrival.
    const auto& requests = m_rtu.requests();
    std::vector<Clock::time_point> wireEnds;
    // At 19200 baud a 7-byte read request ends about 3.6 ms after its first byte, though the
    // pseudo-terminal hands it over at once. Requests that came together end one after the other.
    Clock::time_point end = m_requestStartedAt.value_or(now);
    for (std::size_t i = known; i < requests.size(); ++i) {
        end += wireTime(requests[i].size());
        wireEnds.push_back(end);
    }
    for (const RtuModel::Reply& reply : replies) {
        Event event{now, EventKind::Reply, reply.bytes, reply.requestNumber, reply.late};
        // A late reply keeps out of the answering order: it neither waits for m_lastReplyDue nor
        // moves it, so it can land among the replies to later requests.
        if (reply.late) {
            event.due = now + RtuModel::kLateReplyDelay;
        } else {
            // Request numbers count from 1. With 5 requests known and 2 new, request 7 has index 6
            // and its end is wireEnds[1]. A reply that is not late must therefore answer one of
            // the new requests.
            const std::size_t index = std::size_t(reply.requestNumber - 1);
            event.due = std::max(now, wireEnds[index - known]);
            if (takesFlashTime(requests[index])) {
                event.due += m_options.flashLatency;
            }
            event.due += reply.delay;
            // A byte is there only once its last bit has crossed the line.
            event.due += wireTime(1);
            // The firmware answers in order, one request at a time.
            event.due = std::max(event.due, m_lastReplyDue);
            m_lastReplyDue = event.due;
        }
        schedule(std::move(event));
    }
}

// Gives nothing on a real failure, 0 with m_outputBlocked set when the client's side is full, and
// otherwise the bytes taken, which may be fewer than `count`.
std::optional<ssize_t> PtyHost::writeToClient(const char* bytes, std::size_t count,
                                              QString* error) {
    for (;;) {
        const ssize_t sent = ::write(m_master, bytes, count);
        if (sent >= 0) {
            return sent;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            m_outputBlocked = true;  // the client's side is full: go on when it has read
            return 0;
        }
        *error = systemError(qPrintable(m_devicePath));
        return std::nullopt;
    }
}

bool PtyHost::sendOutput(Clock::time_point now, QString* error) {
    while (m_master >= 0 && !m_output.isEmpty() && !m_outputBlocked) {
        const bool paced = m_options.paceBaud > 0;
        if (paced && m_nextByteAt > now) {
            return true;
        }
        // Paced, each round sends one byte and moves m_nextByteAt on while `now` stands still, so
        // after a late wake-up the loop catches up on all bytes already due.
        const qsizetype count = paced ? 1 : m_output.size();
        if (m_options.adapterLatency.count() > 0) {
            // The adapter takes every byte the line brings; it holds them, not the line.
            holdInAdapter(m_output.constData(), count, now);
            m_output.remove(0, count);
            if (paced) {
                m_nextByteAt += wireTime(1);
            }
            if (!deliverFromAdapter(now, error)) {
                return false;
            }
            continue;
        }
        const std::optional<ssize_t> sent = writeToClient(m_output.constData(), count, error);
        if (!sent) {
            return false;
        }
        if (m_outputBlocked) {
            return true;
        }
        m_output.remove(0, *sent);
        if (paced) {
            // Kept on the line's own clock: a late wake-up must not stretch every later byte.
            m_nextByteAt += wireTime(1);
        } else if (!m_output.isEmpty()) {
            // A short write means that the client's side is full, so the rest waits for POLLOUT.
            m_outputBlocked = true;
        }
    }
    return deliverFromAdapter(now, error);
}

PtyHost::Clock::time_point PtyHost::adapterTickFrom(Clock::time_point at) const {
    // The timer restarts at every delivery and, with nothing to deliver, runs out again and
    // again (the chip sends an empty status packet): it runs out on a grid from the last one.
    const auto period = Clock::duration(m_options.adapterLatency);
    const auto since = at - m_adapterDeliveredAt;
    // Rounds up to whole periods, at least one. With a latency of 16 ms and the last delivery at
    // 0, a byte at 5 ms goes at 16 ms and one at 17 ms at 32 ms; one at 0 itself waits for 16 ms.
    // The latency must be above zero, which sendOutput checks before it holds any byte.
    const auto periods = std::max<Clock::rep>((since + period - Clock::duration(1)) / period, 1);
    return m_adapterDeliveredAt + periods * period;
}

void PtyHost::holdInAdapter(const char* bytes, qsizetype count, Clock::time_point now) {
    // Only the first byte held sets the time; later ones travel with it and do not put it off.
    if (m_adapterHeld.isEmpty()) {
        m_adapterDue = adapterTickFrom(now);
    }
    m_adapterHeld.append(bytes, count);
}

bool PtyHost::deliverFromAdapter(Clock::time_point now, QString* error) {
    while (m_master >= 0 && !m_adapterHeld.isEmpty() && !m_outputBlocked) {
        // A full packet leaves at once, whatever the timer says; fewer bytes wait for
        // m_adapterDue.
        const bool full = m_adapterHeld.size() >= kAdapterPacket;
        if (!full && now < m_adapterDue) {
            return true;
        }
        const qsizetype count = std::min(m_adapterHeld.size(), kAdapterPacket);
        const std::optional<ssize_t> sent =
            writeToClient(m_adapterHeld.constData(), size_t(count), error);
        if (!sent) {
            return false;
        }
        if (m_outputBlocked) {
            return true;
        }
        m_adapterHeld.remove(0, *sent);
        if (*sent < count) {
            m_outputBlocked = true;
        }
        // Kept on the timer's own grid: a late wake-up must not shift every later delivery.
        m_adapterDeliveredAt = full ? now : m_adapterDue;
        // What is left over waits for the first tick after this delivery, so the delivery time has
        // to be set before.
        if (!m_adapterHeld.isEmpty()) {
            m_adapterDue = adapterTickFrom(now);
        }
    }
    return true;
}

void PtyHost::noteFlashChange(Clock::time_point now) {
    if (m_options.imagePath.isEmpty() || m_saveScheduled ||
        m_rtu.flashChanges() == m_savedChanges) {
        return;
    }
    m_saveScheduled = true;
    // Due at once when the last save is at least kSaveInterval ago, otherwise when that interval
    // is over. Changes made until then go into the same save, which writes the flash as it is when
    // the event runs.
    schedule(timer(std::max(now, m_lastSaveAt + kSaveInterval), EventKind::Save));
}

bool PtyHost::saveImage(QString* error) {
    if (m_options.imagePath.isEmpty()) {
        return true;
    }
    if (!m_rtu.saveImage(m_options.imagePath, error)) {
        return false;
    }
    // Moved on only after a successful write, so a failed one leaves the changes marked as unsaved
    // for the caller to decide.
    m_savedChanges = m_rtu.flashChanges();
    m_lastSaveAt = Clock::now();
    return true;
}

bool PtyHost::replyStillOwed() const {
    return std::any_of(m_events.begin(), m_events.end(), [this](const Event& e) {
        // Late replies do not hold the closing back, nor do replies to requests beyond closeAfter,
        // which can arrive in the same read as the last one that counts.
        return e.kind == EventKind::Reply && !e.late && e.requestNumber <= m_options.closeAfter;
    });
}

void PtyHost::closeWhenClientGoesOn(Clock::time_point now) {
    // Pulled when the client has taken the last reply and sends again, not after some time: a
    // client held up by a loaded machine still gets that reply and then loses the device.
    if (!m_closing || !m_clientWentOn || m_master < 0 || !m_output.isEmpty() ||
        !m_adapterHeld.isEmpty() || replyStillOwed()) {
        return;
    }
    m_closing = false;
    // Stays set for good: the request count is still at or above closeAfter when the device
    // reappears, and without this the closing would start again.
    m_closeDone = true;
    closeDevice();
    // Without a time to reappear the device stays away, and run() goes on with saves and stopFd
    // alone.
    if (m_options.reappearAfter) {
        schedule(timer(now + *m_options.reappearAfter, EventKind::Reappear));
    }
}

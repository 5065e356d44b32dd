#pragma once

#include <sys/types.h>
#include <QByteArray>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>

#include "sim/RtuModel.h"

struct PtyHostOptions {
    // Line speed whose byte time paces the replies; 0 sends them at once.
    int paceBaud = 0;
    // Paced, the last stretch before a byte is due is polled rather than slept, since a timer
    // fires late; 0 sleeps all the way and leaves an idle CPU to halt.
    std::chrono::microseconds pacingSpin{100};
    // Extra time an erase or a write takes before its reply.
    std::chrono::milliseconds flashLatency{0};
    // Latency timer of a USB serial adapter between the RTU and the client; 0: none.
    std::chrono::milliseconds adapterLatency{0};
    // The device disappears when the client sends again after the reply to this request (that
    // next request is lost with it); 0: never.
    int closeAfter = 0;
    // A new device appears this long after the old one disappeared; none: never.
    std::optional<std::chrono::milliseconds> reappearAfter;
    // Where the flash is kept between runs; empty: nowhere.
    QString imagePath;
};

// Serves an RtuModel on a pseudo-terminal of its own. The device side stays open in this
// process for its whole life, so a client may close and reopen it without the host seeing a
// hang-up, and it is never reopened here, since a client's open is exclusive.
class PtyHost {
public:
    using Announce = std::function<void(const QString& line)>;
    using Clock = std::chrono::steady_clock;

    // Image saves are at least this far apart while the flash keeps changing.
    static constexpr std::chrono::milliseconds kSaveInterval{1'000};
    // Data bytes in one USB packet of a full-speed adapter (64, less two status bytes).
    static constexpr qsizetype kAdapterPacket = 62;

    // announce receives the lines that tell a client about a new device.
    PtyHost(RtuModel& rtu, PtyHostOptions options, Announce announce);
    ~PtyHost();
    PtyHost(const PtyHost&) = delete;
    PtyHost& operator=(const PtyHost&) = delete;

    // Creates the first device; its path is then devicePath().
    bool open(QString* error);
    QString devicePath() const { return m_devicePath; }

    // Serves until stopFd becomes readable (or fails: false with the reason).
    bool run(int stopFd, QString* error);
    bool saveImage(QString* error);

private:
    enum class EventKind { Reply, Save, Reappear };
    struct Event {
        Clock::time_point due;
        EventKind kind;
        QByteArray bytes;
        int requestNumber = 0;
        bool late = false;
    };
    static Event timer(Clock::time_point due, EventKind kind) { return {due, kind, {}, 0, false}; }

    bool openDevice(QString* error);
    void closeDevice();
    void schedule(Event event);
    bool runDueEvents(Clock::time_point now, QString* error);
    bool receiveFromLine(Clock::time_point now, QString* error);
    // known: how many requests there were before those the replies answer.
    void takeReplies(const std::vector<RtuModel::Reply>& replies, Clock::time_point now,
                     std::size_t known);
    // One write to the device side, again after a signal: the bytes written, 0 with
    // m_outputBlocked set when the client's side is full, empty with *error on a failure.
    std::optional<ssize_t> writeToClient(const char* bytes, std::size_t count, QString* error);
    bool sendOutput(Clock::time_point now, QString* error);
    void holdInAdapter(const char* bytes, qsizetype count, Clock::time_point now);
    bool deliverFromAdapter(Clock::time_point now, QString* error);
    Clock::time_point adapterTickFrom(Clock::time_point at) const;
    void noteFlashChange(Clock::time_point now);
    void closeWhenClientGoesOn(Clock::time_point now);
    bool replyStillOwed() const;
    Clock::duration wireTime(qsizetype bytes) const;

    RtuModel& m_rtu;
    PtyHostOptions m_options;
    Announce m_announce;

    int m_master = -1;
    int m_slave = -1;
    QString m_devicePath;

    std::deque<Event> m_events;  // ordered by due time
    QByteArray m_output;
    Clock::time_point m_nextByteAt{};
    bool m_outputBlocked = false;  // the device's buffer is full: wait until it takes more
    std::optional<Clock::time_point> m_requestStartedAt;
    Clock::time_point m_lastByteAt{};
    Clock::time_point m_lastReplyDue{};
    // What the adapter holds, when its timer next runs out, and when it last delivered.
    QByteArray m_adapterHeld;
    Clock::time_point m_adapterDue{};
    Clock::time_point m_adapterDeliveredAt{};

    int m_savedChanges = 0;
    Clock::time_point m_lastSaveAt{};
    bool m_saveScheduled = false;

    bool m_closing = false;
    bool m_clientWentOn = false;
    bool m_closeDone = false;
};

#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>

#include <cstdint>

#include "link/Clock.h"
#include "link/DiagnosticLog.h"
#include "link/SerialPort.h"

// The wire: bytes out and in on the port, each exchange logged, and the front end's warning.
// That warning is the one way out for every layer below the front end: the port's and the log's
// own warnings go to it too. The link knows nothing of what the bytes mean. A link is used on
// one thread at a time, the one its port lives on.
class Link {
public:
    using Warn = std::function<void(const QString&)>;

    Link(SerialPort& port, const Clock& clock, DiagnosticLog& log, Warn warn);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // When a reply of the expected length ends the wait. The protocol has no sequence numbers, so
    // a late reply followed by the one asked for can pass for it: AfterQuietLine takes the count
    // only once the line has stayed quiet for kQuietLine, so that a second reply right behind
    // the first makes the count pass the length and the exchange fail instead.
    enum class ReplyEnd { AtLength, AfterQuietLine };
    // About six byte times at 19200 baud.
    static constexpr std::chrono::milliseconds kQuietLine{3};

    // The most bytes a reply may bring; more fail the exchange.
    static constexpr int kReplyCapacity = 10;

    // How one exchange ended. Only Replied brings a reply of its own; after the others, the
    // bytes are what came, if any.
    enum class Exchange {
        Replied,      // the expected count of bytes came in time
        TimedOut,     // fewer or more bytes than expected when the wait ran out
        PortFailure,  // the port failed, or was lost earlier in the operation
        Overflow,     // more bytes than kReplyCapacity
    };

    // What one exchange brought.
    struct Reply {
        Exchange how = Exchange::PortFailure;
        // What came after the request, up to kReplyCapacity bytes; none when the port failed.
        // Bytes that waited before the request are logged with it, never part of the reply.
        QByteArray bytes;
        bool sent = false;       // the request went out
        qsizetype received = 0;  // bytes that came after it, all of them
    };

    // One request out, one reply of expectedLength bytes back.
    Reply Transact(const QByteArray& request, int expectedLength, int timeoutSeconds,
                   ReplyEnd end = ReplyEnd::AtLength);

    // Whether the line is clean: no byte waiting now and, with StaysQuiet, none coming either
    // while the line stays quiet for kQuietLine, counted from when the last request has left as
    // well (a reply that was not its own can end an exchange while the request is still going
    // out). Bytes that come are left for the next exchange; a failing port is no clean line.
    enum class Clean { Now, StaysQuiet };
    bool lineClean(Clean how);

    // An exchange failed on the port and left it closed (a pulled USB adapter), and the port
    // has not been opened since. Every later exchange would fail at once with a warning of its
    // own, so an operation that sees this ends instead of retrying; the failure has shown the
    // port's own text.
    bool portLost() const { return m_portLost && !m_port.isOpen(); }

    // Around every operation: the log open for appending, and a port lost in an earlier
    // operation tried again, so that a closed port shows its warning instead of a silent failure.
    void beginOperation() {
        m_portLost = false;
        m_log.openForAppend();
    }
    void endOperation() { m_log.close(); }

    void warn(const QString& text) const {
        if (m_warn) {
            m_warn(text);
        }
    }

    SerialPort& port() const { return m_port; }

    // The text of a tx or rx line: the prefix, then each byte in upper-case hexadecimal
    // without leading zeros and a blank.
    static QByteArray hexText(const char* prefix, const QByteArray& bytes);
    static QString replyOverflowText();

    // Longest single block in the wait.
    static constexpr std::chrono::milliseconds kWaitSlice{20};

private:
    Reply fail(Reply reply, Exchange how, const QString& text);
    bool portFailed();

    SerialPort& m_port;
    const Clock& m_clock;
    DiagnosticLog& m_log;
    Warn m_warn;
    bool m_portLost = false;
    std::chrono::milliseconds m_requestSentAt{0};
    qsizetype m_requestLength = 0;
};

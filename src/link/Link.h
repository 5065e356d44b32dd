#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>

#include "link/Clock.h"
#include "link/DiagnosticLog.h"
#include "link/RtuProtocol.h"
#include "link/SerialPort.h"

// Everything an operation needs to talk to the RTU: the port, the clock, the log and the front
// end's warning. That warning is the one way out for every layer below the front end: the
// port's and the log's own warnings go to it too. A link is used on one thread at a time, the
// one its port lives on.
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

    // One request frame out, one reply of expectedLength bytes back. A failed exchange turns the
    // request into "ERROR"; the result says how it failed.
    rtu::Exchange Transact(QByteArray& request, int expectedLength, ReplyBytes& replyBytes,
                           int timeoutSeconds, ReplyEnd end = ReplyEnd::AtLength);

    // After exchanges that ended at their length: true when nothing more comes while the line
    // stays quiet for kQuietLine, counted from when the last request has left as well (a reply
    // that was not its own can end an exchange while the request is still going out). Bytes
    // that come are left for the next exchange.
    bool lineStaysQuiet();

    // An exchange failed on the port and left it closed (a pulled USB adapter), and the port
    // has not been opened since. Every later exchange would fail at once with a warning of its
    // own, so an operation that sees this ends instead of retrying; the failure has shown the
    // port's own text.
    bool portLost() const { return m_portLost && !m_port.isOpen(); }

    // Around every operation: the log open for appending, and a port lost in an earlier
    // operation tried again, so that a closed port shows its warning instead of a silent failure.
    void beginOperation() {
        m_portLost = false;
        m_heard = {};
        m_log.openForAppend();
    }
    void endOperation() { m_log.close(); }

    void warn(const QString& text) const {
        if (m_warn) {
            m_warn(text);
        }
    }

    // What came back to the exchanges of this operation. A line that gave nothing at all, or
    // only bytes no reply starts with, points at the cable or the port rather than at the RTU,
    // and a failed operation says so.
    struct Heard {
        int exchanges = 0;  // requests sent
        int withBytes = 0;  // exchanges that got any byte after their request
        int framed = 0;     // of those, exchanges whose bytes had a reply's shape
    };
    enum class LineTrouble { None, NoReply, NotFrames };
    const Heard& heard() const { return m_heard; }
    LineTrouble lineTrouble() const;

    SerialPort& port() const { return m_port; }
    DiagnosticLog& log() const { return m_log; }
    // Where a configuration download records what it read before it erases: the session's.
    // Empty: nowhere, and so no download erases anything.
    const QString& recoveryPath() const { return m_recoveryPath; }
    void setRecoveryPath(const QString& path) { m_recoveryPath = path; }
    const Clock& clock() const { return m_clock; }

    // The text of a tx or rx line: the prefix, then each byte in upper-case hexadecimal
    // without leading zeros and a blank.
    static QString hexLine(const char* prefix, const QByteArray& bytes);
    static QByteArray hexText(const char* prefix, const QByteArray& bytes);
    static QString replyOverflowText();

    // Longest single block in the wait.
    static constexpr std::chrono::milliseconds kWaitSlice{20};

private:
    rtu::Exchange fail(QByteArray& request, rtu::Exchange how, const QString& text);

    SerialPort& m_port;
    const Clock& m_clock;
    DiagnosticLog& m_log;
    Warn m_warn;
    QString m_recoveryPath;
    bool m_portLost = false;
    Heard m_heard;
    std::chrono::milliseconds m_requestSentAt{0};
    qsizetype m_requestLength = 0;
};

#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <deque>

#include "sim/VirtualClock.h"

// The receiving end of a simulated serial line, on virtual time: bytes arrive when the clock
// reaches them, and a wait with nothing to come moves the clock on instead of sleeping. Every
// fake port delivers through it, so that fragments, delays and a lost device behave the same
// for the tests and for the fuzzers.
class SimLine {
public:
    // What a port reports once its device has gone, as a pulled USB adapter does.
    static QString deviceRemovedText();

    explicit SimLine(VirtualClock& clock) : m_clock(clock) {}

    // `bytes` arrive `after` from now, behind whatever arrives at the same moment.
    void schedule(const QByteArray& bytes, std::chrono::milliseconds after = {});
    // A byte at a time, `gap` apart, the first `after` from now.
    void scheduleBytewise(const QByteArray& bytes, std::chrono::milliseconds after,
                          std::chrono::milliseconds gap);
    // In two fragments: the first `split` bytes `after` from now, the rest `restAfter` from now.
    void scheduleSplit(const QByteArray& bytes, qsizetype split, std::chrono::milliseconds after,
                       std::chrono::milliseconds restAfter);

    // Count of arrived bytes not yet taken.
    qsizetype arrived();
    QByteArray takeArrived();
    // Like a real port: waits for new bytes, whatever has already arrived.
    void waitForInput(std::chrono::milliseconds most);
    // Nothing on the way and nothing arrived, as after opening a port.
    void clear();
    // What had arrived is lost, as on closing a port; what is on the way still comes.
    void discardArrived() { m_arrived.clear(); }

    // The device is gone for good (until restored), or only the next poll of the port fails.
    void removeDevice() { m_removed = true; }
    void restoreDevice() { m_removed = false; }
    void failNextPoll() { m_failNextPoll = true; }
    bool deviceRemoved() const { return m_removed; }
    // Whether a poll of the port fails now; a one-off failure is spent by it.
    bool pollFails();

private:
    struct Scheduled {
        std::chrono::milliseconds at;
        QByteArray bytes;
    };
    void deliverDue();

    VirtualClock& m_clock;
    std::deque<Scheduled> m_scheduled;
    QByteArray m_arrived;
    bool m_removed = false;
    bool m_failNextPoll = false;
};

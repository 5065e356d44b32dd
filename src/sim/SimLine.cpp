/*
 * Keeps queued bytes in order of their due time and moves them to the arrived buffer once the
 * virtual clock has reached it. Nothing is delivered by itself: arrived(), takeArrived() and
 * waitForInput() run deliverDue(), which looks only at the front of the queue and so relies on
 * schedule() keeping it sorted.
 */
#include "sim/SimLine.h"

#include <algorithm>
#include <utility>

QString SimLine::deviceRemovedText() {
    return QStringLiteral("The device was removed");
}

void SimLine::schedule(const QByteArray& bytes, std::chrono::milliseconds after) {
    // Nothing to deliver must not end a wait early either.
    if (bytes.isEmpty()) {
        return;
    }
    const auto at = m_clock.now() + after;
    // upper_bound finds the first entry later than `at`, so equal times keep the order of the
    // calls: with entries due at 5, 5 and 9, a new 5 goes in third.
    const auto place = std::upper_bound(
        m_scheduled.begin(), m_scheduled.end(), at,
        [](std::chrono::milliseconds when, const Scheduled& s) { return when < s.at; });
    m_scheduled.insert(place, Scheduled{at, bytes});
}

void SimLine::scheduleBytewise(const QByteArray& bytes, std::chrono::milliseconds after,
                               std::chrono::milliseconds gap) {
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        schedule(bytes.mid(i, 1), after + gap * i);
    }
}

void SimLine::scheduleSplit(const QByteArray& bytes, qsizetype split,
                            std::chrono::milliseconds after, std::chrono::milliseconds restAfter) {
    schedule(bytes.first(split), after);
    schedule(bytes.sliced(split), restAfter);
}

qsizetype SimLine::arrived() {
    deliverDue();
    return m_arrived.size();
}

QByteArray SimLine::takeArrived() {
    deliverDue();
    return std::exchange(m_arrived, {});
}

void SimLine::waitForInput(std::chrono::milliseconds most) {
    auto until = m_clock.now() + most;
    if (!m_scheduled.empty()) {
        // The front entry may be overdue; the inner max then keeps the clock from being set back.
        until = std::min(until, std::max(m_scheduled.front().at, m_clock.now()));
    }
    m_clock.set(until);
    deliverDue();
}

void SimLine::clear() {
    m_scheduled.clear();
    m_arrived.clear();
}

bool SimLine::pollFails() {
    return m_removed || std::exchange(m_failNextPoll, false);
}

void SimLine::deliverDue() {
    while (!m_scheduled.empty() && m_scheduled.front().at <= m_clock.now()) {
        m_arrived.append(m_scheduled.front().bytes);
        m_scheduled.pop_front();
    }
}

#pragma once

#include <chrono>

#include "link/Clock.h"

// The steady clock run some times slower, for end-to-end tests whose subject is not a time-out:
// the tool's own time-outs then last that much longer in real time, so that a loaded machine's
// late answer is still an answer.
class SlowClock final : public Clock {
public:
    explicit SlowClock(int factor = 10) : m_factor(factor), m_start(m_real.now()) {}

    std::chrono::milliseconds now() const override {
        return m_start + (m_real.now() - m_start) / m_factor;
    }

private:
    SteadyClock m_real;
    int m_factor;
    std::chrono::milliseconds m_start;
};

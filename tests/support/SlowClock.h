#pragma once

#include <chrono>

#include "link/Clock.h"

// The steady clock run some times slower, for end-to-end tests whose subject is not a time-out:
// the tool's own time-outs then last that much longer in real time, so that a loaded machine's
// late answer is still an answer.
class SlowClock final : public Clock {
public:
    explicit SlowClock(int factor = 10) : m_factor(factor), m_start(real()) {}

    std::chrono::milliseconds now() const override {
        return m_start + (real() - m_start) / m_factor;
    }

private:
    static std::chrono::milliseconds real() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }

    int m_factor;
    std::chrono::milliseconds m_start;
};

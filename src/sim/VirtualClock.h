#pragma once

#include <chrono>

#include "link/Clock.h"

// Time that passes only when a fake moves it on, so that time-outs cost nothing to test.
class VirtualClock final : public Clock {
public:
    std::chrono::milliseconds now() const override { return m_now; }
    void advance(std::chrono::milliseconds by) { m_now += by; }
    void set(std::chrono::milliseconds at) { m_now = at; }

private:
    std::chrono::milliseconds m_now{1'000'000};
};

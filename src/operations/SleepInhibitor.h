#pragma once

#include <QString>
#include <functional>
#include <memory>

// A computer that sleeps in the middle of an upgrade leaves the RTU erased: while an operation
// changes an RTU, the session holds the computer awake.
class SleepHold {
public:
    virtual ~SleepHold() = default;
};

class SleepInhibitor {
public:
    virtual ~SleepInhibitor() = default;
    // A hold that keeps the computer awake until it is destroyed, on the thread that took it;
    // none, with why, where the system offers no way.
    virtual std::unique_ptr<SleepHold> hold(QString* problem) = 0;

    // The system's own, unless a test put another in its place.
    static std::unique_ptr<SleepInhibitor> forThisComputer();
    using Factory = std::function<std::unique_ptr<SleepInhibitor>()>;
    // Every forThisComputer() after it makes its inhibitor with `factory`; none restores the
    // system's.
    static void replaceForTests(Factory factory);
};

// A logind inhibitor lock on Linux, the thread's execution state on Windows.
std::unique_ptr<SleepInhibitor> systemSleepInhibitor();

// What the session says, once, where the computer cannot be held awake.
QString sleepNotHeldText(const QString& problem);

#pragma once

#include <QString>
#include <functional>

class OperationEvents;

// How one attempt of an operation that retries ended.
enum class AttemptOutcome {
    Complete,  // the operation is done
    Failed,    // another attempt may succeed
    Stop,      // none can: the port is gone, or the operation refused to go on
};

// How many attempts an operation makes and what Text9 shows for each: `first` on the first
// attempt, then "Retry:" with a counter that starts at `secondCounter` and goes up by one.
struct AttemptPlan {
    int most;
    QString first;
    int secondCounter;

    // attempt counts from 0.
    QString textFor(int attempt) const;
};

// Runs attempts until one completes or stops, or `plan.most` have failed. Each attempt is handed
// its Text9 text and shows it where its own sequence does; `afterFailure` runs after every failed
// attempt and is told whether another follows. Returns whether an attempt completed.
bool runAttempts(const AttemptPlan& plan,
                 const std::function<AttemptOutcome(const QString& attemptText)>& attempt,
                 const std::function<void(bool anotherFollows)>& afterFailure);

// The statuses of an operation whose attempts show no failure of their own: `retrying` on yellow
// after each failed attempt, `failed` on red once none is left or one stopped, `complete` on
// green.
struct AttemptStatuses {
    const QString& retrying;
    const QString& failed;
    const QString& complete;
};

// runAttempts for such an operation: each attempt starts with its attempt event.
bool runAttempts(const AttemptPlan& plan, const AttemptStatuses& statuses, OperationEvents& events,
                 const std::function<AttemptOutcome()>& attempt);

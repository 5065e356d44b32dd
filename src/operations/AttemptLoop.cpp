/*
 * Runs an operation's attempts in a loop until one ends it or the plan's limit is reached. The
 * second overload wraps the caller's attempt and a failure handler around the first, so status
 * events come out in step with the loop.
 */
#include "operations/AttemptLoop.h"

#include "operations/OperationEvents.h"

namespace {
// "Retry:" and the counter with a reserved sign position: "Retry: 0".
QString retryText(int counter) {
    return QStringLiteral("Retry: %1").arg(counter);
}
}  // namespace

// With secondCounter 0, attempt 0 shows `first`, attempt 1 "Retry: 0" and attempt 2 "Retry: 1".
QString AttemptPlan::textFor(int attempt) const {
    return attempt == 0 ? first : retryText(secondCounter + attempt - 1);
}

bool runAttempts(const AttemptPlan& plan,
                 const std::function<AttemptOutcome(const QString& attemptText)>& attempt,
                 const std::function<void(bool anotherFollows)>& afterFailure) {
    // Only a failed attempt advances `made`; a limit of zero or less makes no attempt and returns
    // false.
    for (int made = 0; made < plan.most;) {
        switch (attempt(plan.textFor(made))) {
            case AttemptOutcome::Complete:
                return true;
            case AttemptOutcome::Stop:
                return false;
            case AttemptOutcome::Failed:
                ++made;
                // `made` is already raised here, so a limit of 3 passes true, true, then false.
                afterFailure(made < plan.most);
                break;
        }
    }
    return false;
}

bool runAttempts(const AttemptPlan& plan, const AttemptStatuses& statuses, OperationEvents& events,
                 const std::function<AttemptOutcome()>& attempt) {
    const auto showing = [&](const QString& attemptText) {
        events.attempt(attemptText);
        const AttemptOutcome outcome = attempt();
        if (outcome == AttemptOutcome::Stop) {
            events.stage(statuses.failed, Colour::Red);
        } else if (outcome == AttemptOutcome::Complete) {
            events.stage(statuses.complete, Colour::Green);
        }
        // Failed posts no stage here because afterFailure does that next.
        return outcome;
    };
    const auto afterFailure = [&](bool anotherFollows) {
        events.stage(statuses.retrying, Colour::Yellow);
        if (!anotherFollows) {
            events.stage(statuses.failed, Colour::Red);
        }
    };
    return runAttempts(plan, showing, afterFailure);
}

/*
 * Checks the loop that repeats an operation's attempts, without any line or device behind it. A
 * small recorder feeds the loop scripted outcomes and keeps the text handed to each attempt, the
 * flag passed after each failure and the final result. One test runs the real plans of three
 * operations with nothing but failures; the other uses a made-up plan to show how completing or
 * stopping ends the loop early.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <vector>

#include "operations/AttemptLoop.h"
#include "operations/NodeAddressDownload.h"
#include "operations/ReadCurrentSettings.h"
#include "operations/UpgradeFirmware.h"

namespace {
// Runs `plan` with attempts that end as `outcomes` say, one after another, and records what the
// loop handed out.
struct Attempts {
    Attempts(const AttemptPlan& plan, std::vector<AttemptOutcome> outcomes) {
        std::size_t next = 0;
        completed = runAttempts(
            plan,
            [&](const QString& text) {
                texts << text;
                // Once the script runs out every attempt fails, so an empty one means failure
                // throughout.
                return next < outcomes.size() ? outcomes[next++] : AttemptOutcome::Failed;
            },
            [&](bool anotherFollows) { afterFailure.push_back(anotherFollows); });
    }
    bool completed = false;
    QStringList texts;
    // One entry for each failed attempt: true while another is to follow.
    std::vector<bool> afterFailure;
};
}  // namespace

// Text9 of every attempt when each one fails, as each operation has always shown it.
TEST(AttemptLoop, EachOperationsTextsWhenEveryAttemptFails) {
    const struct {
        const char* name;
        const AttemptPlan& plan;
        QStringList texts;
    } cases[] = {
        {"readout", readout::kAttemptPlan, {"Retry: 0", "Retry: 1", "Retry: 2", "Retry: 3"}},
        {"node download", node_download::kAttemptPlan, {"Retry: 1", "Retry: 2", "Retry: 3"}},
        {"upgrade", upgrade::kAttemptPlan, {"Working", "Retry: 1", "Retry: 2", "Retry: 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Attempts run(c.plan, {});
        EXPECT_FALSE(run.completed);
        EXPECT_EQ(run.texts, c.texts);
        // Only the last failure has no attempt after it: four texts give true, true, true, false.
        std::vector<bool> anotherFollows(std::size_t(c.texts.size()), true);
        anotherFollows.back() = false;
        EXPECT_EQ(run.afterFailure, anotherFollows);
    }
}

TEST(AttemptLoop, CompleteOrStopEndsTheLoop) {
    // Four attempts: the first shows its own text, the others count up from 7, so the last
    // possible one is "Retry: 9".
    const AttemptPlan plan{4, QStringLiteral("first"), 7};
    const struct {
        std::vector<AttemptOutcome> outcomes;
        bool completed;
        QStringList texts;
        std::size_t failures;
    } cases[] = {
        {{AttemptOutcome::Complete}, true, {"first"}, 0},
        {{AttemptOutcome::Stop}, false, {"first"}, 0},
        {{AttemptOutcome::Failed, AttemptOutcome::Complete}, true, {"first", "Retry: 7"}, 1},
        {{AttemptOutcome::Failed, AttemptOutcome::Failed, AttemptOutcome::Stop},
         false,
         {"first", "Retry: 7", "Retry: 8"},
         2},
        // The last attempt completing counts, with no failure shown after it.
        {{AttemptOutcome::Failed, AttemptOutcome::Failed, AttemptOutcome::Failed,
          AttemptOutcome::Complete},
         true,
         {"first", "Retry: 7", "Retry: 8", "Retry: 9"},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texts.join(QLatin1Char(',')).toStdString());
        const Attempts run(plan, c.outcomes);
        EXPECT_EQ(run.completed, c.completed);
        EXPECT_EQ(run.texts, c.texts);
        // Attempts were left after each of these failures, so every flag is true. Complete and
        // Stop add none.
        EXPECT_EQ(run.afterFailure, std::vector<bool>(c.failures, true));
    }
}

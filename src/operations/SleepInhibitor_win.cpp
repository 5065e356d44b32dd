#include <windows.h>

#include "operations/SleepInhibitor.h"

namespace {
// The state belongs to the thread that set it; the session takes and drops the hold on one.
class ExecutionStateHold final : public SleepHold {
public:
    ~ExecutionStateHold() override { SetThreadExecutionState(ES_CONTINUOUS); }
};

class ExecutionStateInhibitor final : public SleepInhibitor {
public:
    std::unique_ptr<SleepHold> hold(QString* problem) override {
        if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
            *problem = QStringLiteral("SetThreadExecutionState failed");
            return nullptr;
        }
        return std::make_unique<ExecutionStateHold>();
    }
};
}  // namespace

std::unique_ptr<SleepInhibitor> systemSleepInhibitor() {
    return std::make_unique<ExecutionStateInhibitor>();
}

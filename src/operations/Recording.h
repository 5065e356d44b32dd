#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

#include "history/Event.h"
#include "link/Clock.h"
#include "operations/Job.h"
#include "operations/OperationContext.h"
#include "operations/OperationEvents.h"
#include "policy/MachinePolicy.h"

namespace history {
class Recorder;
class Store;
}  // namespace history
namespace rtu {
class RtuClient;
}

// The service record of one operation while it runs. It passes every event on to the front end
// and keeps what the record needs of them (attempts, the reason of a failure); it identifies the
// RTU before the first change and writes the started, identified and finished events. Without a
// recorder it keeps only the facts and reads nothing extra.
class Recording final : public OperationEvents, public OperationRecord {
public:
    Recording(OperationEvents& shown, history::Recorder* recorder, const Job& job,
              const history::PortFacts& port, const Clock& clock);

    // Whether the job may start as far as the record goes: a change never starts without a store
    // to record it in; a read goes on with a warning. False with why otherwise.
    bool open(QString* problem);
    // Why the job is refused before its first frame: the refusal it was made with, a machine
    // policy that cannot be read whole, or a missing work order where one is required. Empty
    // when it may go on.
    QString refusal() const;
    // Writes the started event; false with why when a change cannot be recorded.
    bool started(QString* problem);
    // The RTU's commands of the operation, for its identification.
    void setRtu(rtu::RtuClient* client) { m_rtu = client; }
    // Runs once, as the first change on the RTU is allowed to begin.
    void setOnChangeBegins(std::function<void()> hook) { m_onChangeBegins = std::move(hook); }
    // After the work: the RTU read again where a change began on it and the port is still there.
    void readAfterChange();
    // The warnings of a read whose values differ from the RTU's record.
    QStringList drift() const;
    // The RTU as the operation last saw it: each value as read after the change, else by the
    // operation, else before the change; empty where none was read.
    history::Readings seen() const;
    // Writes the finished event; a failure to write is warned about, never hidden.
    void finished(history::Result result, const QString& reason);

    // What the operation showed: its attempts, and why it failed (the last failure reason shown,
    // else the last warning, else the last status shown on red).
    int attempts() const { return m_attempts; }
    QString shownReason() const;

    // OperationEvents, each passed on.
    void stage(const QString& text, Colour colour) override;
    void failure(const QString& reason) override;
    void attempt(const QString& text) override;
    void progress(double fraction) override { m_shown.progress(fraction); }
    void value(Field field, const QString& text) override { m_shown.value(field, text); }
    void mark(Field field, Colour colour) override { m_shown.mark(field, colour); }
    void warn(const QString& text) override;
    void transferred(std::int64_t sent, std::int64_t total) override {
        m_shown.transferred(sent, total);
    }
    void lineTrouble(const QString& reason) override { m_shown.lineTrouble(reason); }
    void nextStep(const QString& text) override { m_shown.nextStep(text); }

    // OperationRecord
    bool beforeChange(QString* refusal) override;
    void noteRead(const history::Readings& readings) override { m_read = readings; }
    void noteReason(const QString& reason) override { m_notedReason = reason; }

private:
    history::Draft draft(history::Kind kind) const;
    bool changeBegins();
    bool write(const history::Draft& draft, QString* problem);

    OperationEvents& m_shown;
    history::Recorder* m_recorder;
    const Job& m_job;
    history::PortFacts m_port;
    const Clock& m_clock;
    // Read once, so that the refusal and every event of the operation go by the same policy.
    policy::MachinePolicy m_policy;
    history::Store* m_store = nullptr;
    rtu::RtuClient* m_rtu = nullptr;
    QString m_operationId;
    std::chrono::milliseconds m_start{};
    bool m_changeBegun = false;
    history::Readings m_read;
    history::Readings m_before;
    history::Readings m_after;
    int m_attempts = 0;
    QString m_lastFailure;
    QString m_lastWarning;
    QString m_lastRed;
    QString m_notedReason;
    std::function<void()> m_onChangeBegins;
};

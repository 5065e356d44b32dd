/*
 * Stands between an operation and its front end, passing events on while it keeps the attempts,
 * reasons and readings that the service history needs. open comes first, as it fetches the store
 * that the started, identified and finished events are written to; setRtu must come before
 * beforeChange, or a recorded operation is refused its change. A null store means that there is no
 * recorder or that a read goes on unrecorded, and started and finished then write nothing. All
 * events of one operation share its id.
 */
#include "operations/Recording.h"

#include <QDateTime>

#include "history/Recorder.h"
#include "history/Store.h"
#include "operations/Identification.h"
#include "rtu/RtuClient.h"

namespace {
// Asked both before and after the change, so the two sets of readings cover the same scope and can
// be compared.
identification::Scope scopeOf(history::Operation operation) {
    return operation == history::Operation::Upgrade ? identification::Scope::Versions
                                                    : identification::Scope::Configuration;
}
}  // namespace

// Keeps references to `shown`, `job` and `clock`, which must outlive the recording. The duration
// in the finished event counts from here, not from the first frame.
Recording::Recording(OperationEvents& shown, history::Recorder* recorder, const Job& job,
                     const history::PortFacts& port, const Clock& clock)
    : m_shown(shown),
      m_recorder(recorder),
      m_job(job),
      m_port(port),
      m_clock(clock),
      m_policy(policy::MachinePolicy::current()),
      m_operationId(history::newId()),
      m_start(clock.now()) {}

bool Recording::open(QString* problem) {
    if (!m_recorder) {
        return true;
    }
    QString why;
    m_store = m_recorder->store(&why);
    // Shown whether or not the store opened, so it can come ahead of the message that there is no
    // store.
    const QString lowDisk = m_recorder->lowDiskWarning();
    if (!lowDisk.isEmpty()) {
        m_shown.warn(lowDisk);
    }
    if (m_store) {
        return true;
    }
    if (history::changesRtu(m_job.operation)) {
        *problem = why + QStringLiteral(" Nothing was sent to the RTU.");
        return false;
    }
    // m_store stays null from here on, which is what makes started() and finished() skip their
    // events for this read.
    m_shown.warn(why + QStringLiteral(" The %1 goes on without a record.")
                           .arg(history::operationTitle(history::operationName(m_job.operation))));
    return true;
}

QString Recording::refusal() const {
    // The job's own refusal comes first and holds even without a recorder; the checks below
    // concern recorded changes only.
    if (!m_job.refusal.isEmpty()) {
        return m_job.refusal;
    }
    if (!m_recorder || !history::changesRtu(m_job.operation)) {
        return {};
    }
    // Checked before the work order, since a policy read only in part could be missing the very
    // setting that requires one.
    if (!m_policy.problem().isEmpty()) {
        return QStringLiteral(
                   "The machine policy %1 cannot be read whole (%2); nothing was sent to the RTU.")
            .arg(m_policy.source(), m_policy.problem());
    }
    const QString by = history::Recorder::requireChangeBy(m_policy);
    // A reference of blanks counts as none, matching the trimmed text that draft() records.
    if (!by.isEmpty() && m_job.change.trimmed().isEmpty()) {
        return QStringLiteral(
                   "A change reference (the work order) is required for every change "
                   "to an RTU (%1); nothing was sent to the RTU.")
            .arg(by);
    }
    return {};
}

// Needs a recorder. Its callers draft only once a store is there, and the store comes from the
// recorder.
history::Draft Recording::draft(history::Kind kind) const {
    history::Draft draft;
    draft.eventId = history::newId();
    draft.operationId = m_operationId;
    draft.kind = kind;
    draft.time = QDateTime::currentDateTime();
    draft.context = m_recorder->context(m_port);
    draft.context.policy = m_policy.toJson();
    draft.operation = m_job.operation;
    draft.inputs = m_job.inputs;
    draft.change = m_job.change.trimmed();
    draft.approval = m_job.approval;
    // Each event carries the readings its stage can have: started none, identified those before
    // the change, finished also those of the operation and after it.
    if (kind != history::Kind::Started) {
        draft.readBefore = m_before;
    }
    if (kind == history::Kind::Finished) {
        draft.read = m_read;
        draft.readAfter = m_after;
    }
    return draft;
}

bool Recording::write(const history::Draft& draft, QString* problem) {
    // Only a StoreError becomes a false result; other exceptions pass through to the caller.
    try {
        m_store->append(draft);
        return true;
    } catch (const history::StoreError& e) {
        *problem = m_recorder->cannotWrite(e);
        return false;
    }
}

bool Recording::started(QString* problem) {
    if (!m_store) {
        return true;
    }
    QString why;
    if (write(draft(history::Kind::Started), &why)) {
        return true;
    }
    if (history::changesRtu(m_job.operation)) {
        *problem = why + QStringLiteral(" Nothing was sent to the RTU.");
        return false;
    }
    m_shown.warn(why);
    m_store = nullptr;  // a record without its start would read as another operation
    return true;
}

bool Recording::beforeChange(QString* refusal) {
    // Later changes of the same operation pass straight through, so the RTU is identified and the
    // event written once.
    if (m_changeBegun || !m_recorder) {
        return changeBegins();
    }
    if (!m_store || !m_rtu) {
        *refusal = QStringLiteral(
            "The service history cannot be written; nothing was changed on "
            "the RTU.");
        return false;
    }
    // The old values must be read and on record before the change may replace them. If the write
    // fails, m_changeBegun stays false and the next call goes through all of this again.
    m_before = identification::before(*m_rtu, scopeOf(m_job.operation));
    QString problem;
    if (!write(draft(history::Kind::Identified), &problem)) {
        *refusal = problem + QStringLiteral(" Nothing was changed on the RTU.");
        return false;
    }
    return changeBegins();
}

bool Recording::changeBegins() {
    if (!m_changeBegun && m_onChangeBegins) {
        m_onChangeBegins();
    }
    m_changeBegun = true;
    return true;
}

void Recording::readAfterChange() {
    if (m_changeBegun && m_store && m_rtu) {
        m_after = identification::after(*m_rtu, scopeOf(m_job.operation));
    }
}

history::Readings Recording::seen() const {
    // Later readings lie over earlier ones, but an empty value never covers a known one: "01.37"
    // before and "01.38" after give "01.38", and with nothing read after, "01.37" stays.
    history::Readings seen = m_before;
    for (const history::Readings* later : {&m_read, &m_after}) {
        for (const history::ReadingField& field : history::readingFields()) {
            if (!(later->*field.value).isEmpty()) {
                seen.*field.value = later->*field.value;
            }
        }
    }
    return seen;
}

QStringList Recording::drift() const {
    // The record is looked up by MAC address, so without one there is nothing to compare with.
    if (!m_store || m_read.mac.isEmpty()) {
        return {};
    }
    try {
        const std::optional<history::Baseline> baseline = m_store->baselineOf(m_read.mac);
        return baseline ? history::driftWarnings(m_read, *baseline) : QStringList();
    } catch (const history::StoreError&) {
        return {};  // the finished event will say what is wrong with the store
    }
}

void Recording::finished(history::Result result, const QString& reason) {
    if (!m_store) {
        return;
    }
    history::Draft last = draft(history::Kind::Finished);
    history::Outcome outcome;
    outcome.result = result;
    // A complete operation records no reason, even if an earlier attempt left one.
    outcome.reason = result == history::Result::Complete ? QString() : reason;
    outcome.attempts = m_attempts;
    outcome.durationMs = (m_clock.now() - m_start).count();
    if (m_rtu) {
        outcome.bytesWritten = m_rtu->bytesWritten();
        outcome.exchanges = m_rtu->heard().exchanges;
    }
    last.outcome = outcome;
    if (outcome.exchanges > 0) {
        // Frames went to the RTU: what they did must reach the record, late if need be.
        m_recorder->writeLast(last, [this](const QString& text) { m_shown.warn(text); });
        return;
    }
    // Nothing was exchanged with the RTU, so a failed write gets a warning and no further try.
    QString problem;
    if (!write(last, &problem)) {
        m_shown.warn(problem + QStringLiteral(" The service history will show this operation as "
                                              "interrupted."));
    }
}

QString Recording::shownReason() const {
    // A reason given through noteReason outranks whatever was shown.
    for (const QString* reason : {&m_notedReason, &m_lastFailure, &m_lastWarning, &m_lastRed}) {
        if (!reason->isEmpty()) {
            return *reason;
        }
    }
    return {};
}

void Recording::stage(const QString& text, Colour colour) {
    // Later yellow or green statuses do not clear the last red one.
    if (colour == Colour::Red) {
        m_lastRed = text;
    }
    m_shown.stage(text, colour);
}

void Recording::failure(const QString& reason) {
    // An empty reason is passed on but does not wipe the last real one.
    if (!reason.isEmpty()) {
        m_lastFailure = reason;
    }
    m_shown.failure(reason);
}

void Recording::attempt(const QString& text) {
    ++m_attempts;
    m_shown.attempt(text);
}

void Recording::warn(const QString& text) {
    // The record's own warnings go straight to m_shown and not through here, so trouble with the
    // history is not taken for the reason the operation failed.
    m_lastWarning = text;
    m_shown.warn(text);
}

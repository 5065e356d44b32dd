/*
 * Runs jobs on one serial port and turns each into an outcome and a history entry. A run opens its
 * record first, then checks for a refusal, opens the port if asked, and only then builds the
 * operation scope in which the job's work talks to the RTU. The record stands between the job and
 * the caller's events: the work reports to it, and the final reason is taken from it. The port,
 * link and log belong to the session and outlive each operation, while the client and its counts
 * are new for every one.
 */
#include "operations/DeviceSession.h"

#include "link/PortMap.h"
#include "link/PortSelection.h"
#include "operations/OperationEvents.h"
#include "operations/Recording.h"
#include "operations/RecoveryFile.h"

namespace {
// The space goes in only between two texts that both say something, so a reason never starts or
// ends with a blank.
QString joined(const QString& first, const QString& second) {
    return first.isEmpty() ? second : second.isEmpty() ? first : first + QLatin1Char(' ') + second;
}

void showNotStarted(OperationEvents& events, const QString& why) {
    events.stage(DeviceSession::kNotStarted, Colour::Red);
    events.failure(why);
}
}  // namespace

DeviceSession::DeviceSession(SerialPort& port, const Clock& clock, const QString& logPath,
                             Link::Warn warn, history::Recorder* recorder)
    : m_port(port),
      m_clock(clock),
      m_log(logPath),
      m_link(port, clock, m_log, std::move(warn)),
      m_recorder(recorder) {}

DeviceSession::~DeviceSession() {
    m_port.close();
}

QString DeviceSession::recoveryPath() const {
    return recovery::pathBesideLog(m_log.path(), device());
}

const history::PortFacts& DeviceSession::portFacts() {
    // The system's list is looked at once a device: a USB adapter keeps its facts while it is in.
    if (m_portFacts.device != device()) {
        const PortMap::Listing listing = PortMap::listingOf(device());
        m_portFacts = {device(), listing.description, listing.vendorProduct, listing.serialNumber};
    }
    return m_portFacts;
}

DeviceSession::Outcome DeviceSession::run(OperationEvents& events, Port port, const Job& job) {
    // The port's facts are looked up only when a recorder will keep them.
    Recording record(events, m_recorder, job, m_recorder ? portFacts() : history::PortFacts{},
                     m_clock);
    QString problem;
    if (!record.open(&problem) || !record.started(&problem)) {
        showNotStarted(events, problem);
        return {false, problem, 0, {}};
    }
    if (const QString refusal = record.refusal(); !refusal.isEmpty()) {
        showNotStarted(record, refusal);
        record.finished(history::Result::Refused, refusal);
        return {false, refusal, 0, {}};
    }
    for (const QString& warning : job.warnings) {
        events.warn(warning);
    }
    // With AsSelected a closed port stays closed here and the work still runs on it.
    if (port == Port::OpenFirst && !openPort(m_link, &problem)) {
        const QString shown = portFailureText(m_link);
        m_link.warn(shown);
        record.finished(history::Result::Failed, shown);
        return {false, shown, 0, {}};
    }
    // Taken before the work, because the port can be lost during it. A job that began on a closed
    // port also ends with no exchanges, and this flag makes it count as failed, not refused.
    const bool portWasOpen = m_port.isOpen();
    // From the first change on the computer is held awake, until the job has ended.
    std::unique_ptr<SleepHold> awake;
    record.setOnChangeBegins([&] { awake = holdAwake(events, job); });
    // The operation gets the record as its events, so what the work shows reaches the record too.
    // It is declared after the record and the sleep hold, so it is destroyed before both.
    Operation running(*this, record, &record);
    record.setRtu(&running.client());
    const bool complete = job.work(running);
    record.readAfterChange();
    const QString lineReason =
        complete || !job.showLineTrouble ? QString() : rtu::lineTroubleFix(running.lineTrouble());
    if (!lineReason.isEmpty()) {
        record.lineTrouble(lineReason);
    }
    const QStringList drift = record.drift();
    if (!drift.isEmpty()) {
        events.warn(drift.join(QLatin1Char('\n')));
    }
    // Nothing sent on a port that was there: the operation refused what it was given.
    const bool refused =
        !complete && portWasOpen && running.client().heard().exchanges == 0 && !m_link.portLost();
    const QString reason = complete ? QString() : joined(record.shownReason(), lineReason);
    record.finished(complete  ? history::Result::Complete
                    : refused ? history::Result::Refused
                              : history::Result::Failed,
                    reason);
    return {complete, reason, record.attempts(), record.seen()};
}

std::unique_ptr<SleepHold> DeviceSession::holdAwake(OperationEvents& events, const Job& job) {
    // A null inhibitor turns the hold off without a warning, and a job that does not change the
    // RTU never asks for one.
    if (!m_sleep || !history::changesRtu(job.operation)) {
        return nullptr;
    }
    QString problem;
    std::unique_ptr<SleepHold> hold = m_sleep->hold(&problem);
    // The flag lasts as long as the session, so a batch of jobs on one session warns once.
    if (!hold && !m_sleepWarned) {
        m_sleepWarned = true;
        events.warn(sleepNotHeldText(problem));
    }
    return hold;
}

DeviceSession::Operation::Operation(DeviceSession& session, OperationEvents& events,
                                    OperationRecord* record)
    : m_link(session.m_link),
      m_client(m_link),
      m_context{m_client, events, session.recoveryPath(), session.device(), record} {
    m_link.beginOperation();
}

DeviceSession::Operation::~Operation() {
    m_link.endOperation();
}

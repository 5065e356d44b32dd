/*
 * Sends jobs to the link worker and brings their ends back to the window. An operation passes from
 * the change reference's question to the busy flag, then to the worker's queue; at its end the
 * device is updated, the follow-up runs, the runner becomes idle and the job is counted off, in
 * that order. Plain port jobs share the queue and the count but leave the busy flag alone.
 */
#include "OperationRunner.h"

#include <QWidget>

#include "ChangeReference.h"
#include "history/Recorder.h"
#include "history/Store.h"
#include "operations/DeviceSession.h"
#include "operations/RecoveryFile.h"

namespace {
// The window records in the store the machine policy pins, if it pins one.
Session withHistory(Session session) {
    session.historyPath =
        history::Recorder::storeFor(session.historyPath, true, policy::MachinePolicy::current())
            .path;
    return session;
}
}  // namespace

OperationRunner::OperationRunner(SerialPort& port, const Clock& clock, const Session& session,
                                 OperationEvents& shown, QWidget* window, LinkWorker::Runs runs)
    : m_session(withHistory(session)),
      m_shown(shown),
      m_window(window),
      m_device(session.device),
      m_change(new ChangeReference(window)),
      m_events(shown, this),
      m_worker(std::make_unique<LinkWorker>(
          port, clock, m_session.logPath, m_session.historyPath,
          [this](const QString& text) { m_events.warn(text); }, runs)) {}

OperationRunner::~OperationRunner() {
    // Ended while the members its callbacks use are still whole.
    m_worker.reset();
}

QString OperationRunner::recoveryPath() const {
    return recovery::pathBesideLog(m_session.logPath, m_device);
}

void OperationRunner::postPortJob(std::function<void(DeviceSession&)> job) {
    post(std::move(job), {});
}

void OperationRunner::post(std::function<void(DeviceSession&)> job, std::function<void()> done) {
    // Counted when asked for, not when started, so a job still in the queue keeps the runner
    // unsettled.
    ++m_pendingJobs;
    // Only a job on the port changes where the port leads; each one says so, so that nobody
    // has to ask the worker.
    auto device = std::make_shared<QString>();
    m_worker->post(
        [job = std::move(job), device](DeviceSession& session) {
            job(session);
            *device = session.device();
        },
        [this, device, done = std::move(done)] {
            // Set before `done`, so that a follow-up asking for device() or recoveryPath() gets
            // the port this job left.
            m_device = *device;
            if (done) {
                done();
            }
            // Counted down after `done`: if that posts another job, the count goes from 1 to 2 and
            // back to 1, and settled() waits for the new one.
            if (--m_pendingJobs == 0) {
                emit settled();
            }
        });
}

void OperationRunner::runOperation(Job job, std::function<void()> after) {
    // Spares the technician a question for an operation that would be passed over. runJob checks
    // again, as another may have started by the time the question is answered.
    if (m_busy) {
        return;
    }
    // Kept apart because the job itself is moved away on the next line.
    const history::Operation operation = job.operation;
    m_change->prepare(std::move(job), [this, operation, after = std::move(after)](Job ready) {
        auto outcome = std::make_shared<DeviceSession::Outcome>();
        runJob(
            [ready = std::move(ready), outcome](DeviceSession& session, OperationEvents& events) {
                *outcome = session.run(events, DeviceSession::Port::AsSelected, ready);
            },
            [this, operation, outcome, after] {
                emit operationEnded(operation, *outcome);
                if (after) {
                    after();
                }
            });
    });
}

void OperationRunner::runJob(std::function<void(DeviceSession&, OperationEvents&)> job,
                             std::function<void()> after) {
    if (m_busy) {
        return;
    }
    // Set before the job is posted, so a second request is turned away while this one still waits
    // in the queue.
    setBusy(true);
    post([this, job = std::move(job)](DeviceSession& session) { job(session, m_events); },
         [this, after = std::move(after)] {
             if (after) {
                 after();
             }
             // Comes after the follow-up, so an operation asked for directly inside `after` is
             // passed over as busy.
             endBusy();
         });
}

void OperationRunner::runOffline(const std::function<void(OperationEvents&)>& work) {
    if (m_busy) {
        return;
    }
    setBusy(true);
    work(m_shown);
    endBusy();
}

void OperationRunner::setBusy(bool busy) {
    // Changed before the signal, so that a slot asking isBusy() gets the new state.
    m_busy = busy;
    emit busyChanged(busy);
}

void OperationRunner::endBusy() {
    setBusy(false);
    emit operationFinished();
}

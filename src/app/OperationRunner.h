#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "LinkWorker.h"
#include "QueuedEvents.h"
#include "link/Session.h"
#include "operations/DeviceSession.h"
#include "operations/Job.h"

class ChangeReference;
class QWidget;

// The window's one way to the port. Every job on it, the operations and the port's own (the new
// log at start-up, port selection, the close at exit), runs on the link worker in the order it
// was asked for, and one operation at a time: one asked for while another runs is passed over.
// The events of what runs are shown on the window's thread.
class OperationRunner final : public QObject {
    Q_OBJECT

public:
    // `shown` draws the events on the window's thread; `window` is the parent of the questions
    // asked before an operation starts.
    OperationRunner(SerialPort& port, const Clock& clock, const Session& session,
                    OperationEvents& shown, QWidget* window, LinkWorker::Runs runs);
    // Waits for the jobs posted before; what they still report is dropped with the runner.
    ~OperationRunner() override;

    QWidget* window() const { return m_window; }
    bool isBusy() const { return m_busy; }
    // Every job asked for so far has ended.
    bool isSettled() const { return m_pendingJobs == 0; }
    // The device the port led to when the last job ended, and its recovery file.
    const QString& device() const { return m_device; }
    QString recoveryPath() const;
    const Session& session() const { return m_session; }
    ChangeReference& changeReference() const { return *m_change; }

    // A job on the port that is no operation.
    void postPortJob(std::function<void(DeviceSession&)> job);
    // A job on the port as the Port menu left it, its work order asked for where a change needs
    // one. `after` runs on the window's thread once it has ended, before the runner is idle.
    void runOperation(Job job, std::function<void()> after = {});
    // The same for a job that runs its operation itself.
    void runJob(std::function<void(DeviceSession&, OperationEvents&)> job,
                std::function<void()> after = {});
    // The same for work that needs no port, done at once; it shows its events in `shown`.
    void runOffline(const std::function<void(OperationEvents& shown)>& work);

signals:
    void busyChanged(bool busy);
    // An operation asked for with runOperation has ended, as the session tells; before `after`.
    void operationEnded(history::Operation operation, const DeviceSession::Outcome& outcome);
    // An operation has ended and the runner is idle again.
    void operationFinished();
    // See isSettled.
    void settled();

private:
    void post(std::function<void(DeviceSession&)> job, std::function<void()> done);
    void setBusy(bool busy);
    void endBusy();

    const Session m_session;
    OperationEvents& m_shown;
    QWidget* m_window;
    QString m_device;
    ChangeReference* m_change;
    // The events on their way to the window; before the worker, which reports to them until its
    // last job has ended.
    QueuedEvents m_events;
    std::unique_ptr<LinkWorker> m_worker;
    bool m_busy = false;
    int m_pendingJobs = 0;
};

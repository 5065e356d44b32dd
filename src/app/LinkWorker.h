#pragma once

#include <QObject>
#include <QThread>
#include <functional>

#include "history/Recorder.h"
#include "operations/DeviceSession.h"

// Every use of the port and the log: the new log at start-up, the stored settings, port
// selection, the operations and the close at exit, one after another in the order they were
// asked for. On a thread of its own the window never waits for the RTU; on the caller's thread
// (tests on virtual time) each job runs at once, inside the call that posts it.
class LinkWorker final : public QObject {
    Q_OBJECT

public:
    enum class Runs { OnOwnThread, OnCallersThread };

    // The port is used on the worker's thread from here on and handed back when the worker
    // ends; warn is called on the worker's thread.
    // The service history at `historyPath` is written from the worker's thread.
    LinkWorker(SerialPort& port, const Clock& clock, const QString& logPath,
               const QString& historyPath, Link::Warn warn, Runs runs, QObject* parent = nullptr);
    // Waits for the jobs posted before.
    ~LinkWorker() override;
    LinkWorker(const LinkWorker&) = delete;
    LinkWorker& operator=(const LinkWorker&) = delete;

    // Runs job after every job posted before it; done then runs on the thread that posted.
    void post(std::function<void(DeviceSession&)> job, std::function<void()> done = {});

private:
    SerialPort& m_port;
    history::Recorder m_recorder;
    DeviceSession m_session;
    const Runs m_runs;
    QThread m_thread;
    // Lives on m_thread: jobs are queued to it.
    QObject m_context;
};

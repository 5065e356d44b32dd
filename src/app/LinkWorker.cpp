#include "LinkWorker.h"

LinkWorker::LinkWorker(SerialPort& port, const Clock& clock, const QString& logPath,
                       const QString& historyPath, Link::Warn warn, Runs runs, QObject* parent)
    : QObject(parent),
      m_port(port),
      m_recorder(historyPath, history::kWindow),
      m_session(port, clock, logPath, std::move(warn), &m_recorder),
      m_runs(runs) {
    if (m_runs == Runs::OnOwnThread) {
        m_thread.setObjectName(QStringLiteral("link"));
        m_context.moveToThread(&m_thread);
        m_port.moveToThread(&m_thread);
        m_thread.start();
    }
}

LinkWorker::~LinkWorker() {
    if (m_runs != Runs::OnOwnThread) {
        return;
    }
    // Queued behind every job, so that each one ends first. The port and the context go home
    // from their own thread, the only one allowed to move them.
    QThread* home = thread();
    QMetaObject::invokeMethod(
        &m_context,
        [this, home] {
            m_port.moveToThread(home);
            m_context.moveToThread(home);
            m_thread.quit();
        },
        Qt::QueuedConnection);
    m_thread.wait();
}

void LinkWorker::post(std::function<void(DeviceSession&)> job, std::function<void()> done) {
    if (m_runs == Runs::OnCallersThread) {
        job(m_session);
        m_port.settle();
        if (done) {
            done();
        }
        return;
    }
    QMetaObject::invokeMethod(
        &m_context,
        [this, job = std::move(job), done = std::move(done)] {
            job(m_session);
            // Between jobs the event loop reads the port, and stray bytes must reach its
            // buffer, where the next exchange finds them stale.
            m_port.settle();
            if (done) {
                QMetaObject::invokeMethod(this, done, Qt::QueuedConnection);
            }
        },
        Qt::QueuedConnection);
}

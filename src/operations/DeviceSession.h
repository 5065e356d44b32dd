#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "history/Event.h"
#include "link/Clock.h"
#include "link/DiagnosticLog.h"
#include "link/Link.h"
#include "link/SerialPort.h"
#include "operations/Job.h"
#include "operations/OperationContext.h"
#include "operations/SleepInhibitor.h"
#include "rtu/RtuClient.h"

class OperationEvents;
namespace history {
class Recorder;
}

// The one runner of every front end (the window, the command line, each unit of a batch): one
// port, the diagnostic log and the link on it, and the service history it records to. A job
// runs as `run` says; the recovery file of a device lies beside the log, one file a device
// whichever front end writes it. Used on one thread, the port's; the port is closed when the
// session ends.
class DeviceSession {
public:
    // `recorder`: where the jobs are recorded; none records nothing and reads nothing extra.
    DeviceSession(SerialPort& port, const Clock& clock, const QString& logPath, Link::Warn warn,
                  history::Recorder* recorder = nullptr);
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    Link& link() { return m_link; }
    SerialPort& port() { return m_port; }
    const DiagnosticLog& log() const { return m_log; }
    // The device the port leads to now, and the recovery file of its configuration lines.
    QString device() const { return m_port.deviceName(); }
    QString recoveryPath() const;

    // Empties the log and writes its header.
    void startLog() { m_log.startNew(); }
    // What keeps the computer awake while a job changes the RTU; SleepInhibitor::forThisComputer
    // until set, none after a null one.
    void setSleepInhibitor(std::unique_ptr<SleepInhibitor> inhibitor) {
        m_sleep = std::move(inhibitor);
    }

    // Whether the port is opened before the operation runs. The window's operations use the port
    // as the Port menu left it, closed or not; a command opens the device it names.
    enum class Port { AsSelected, OpenFirst };
    struct Outcome {
        bool complete = false;
        // Why it ended so, as the record keeps it: what the operation showed last, and the
        // line's trouble where the line gave no reply at all or nothing but noise.
        QString reason;
        int attempts = 0;
        // The RTU as the job last saw it (Recording::seen).
        history::Readings rtu;
    };
    // One job: its record opened (a change that cannot be recorded does not start), refused
    // before its first frame where it must be, the port opened first when asked (a port that
    // will not open has shown why, and nothing runs), then its work in an Operation below, the
    // RTU identified before its first change and read again after it, and its end recorded. A
    // failed job whose line gave nothing says so through OperationEvents::lineTrouble; a read
    // whose values differ from the RTU's record warns of each. A job that changes the RTU holds
    // the computer awake from its first change until it has ended; where it cannot, the first
    // such job warns, and goes on.
    Outcome run(OperationEvents& events, Port port, const Job& job);

    // The scope of one operation on a port as it is: the log open while it lives, a port lost in
    // an earlier operation tried again, and commands of its own, with a reply store of their
    // own that starts with every entry 0.
    class Operation {
    public:
        Operation(DeviceSession& session, OperationEvents& events,
                  OperationRecord* record = nullptr);
        ~Operation();
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

        operator const OperationContext&() const { return m_context; }
        rtu::RtuClient& client() { return m_client; }
        // What its line gave, as far as it has come.
        rtu::LineTrouble lineTrouble() const { return m_client.lineTrouble(); }

    private:
        Link& m_link;
        rtu::RtuClient m_client;
        OperationContext m_context;
    };

    // "Not Started" on red and why: the job sent nothing.
    static inline const QString kNotStarted = QStringLiteral("Not Started");

private:
    const history::PortFacts& portFacts();
    std::unique_ptr<SleepHold> holdAwake(OperationEvents& events, const Job& job);

    SerialPort& m_port;
    const Clock& m_clock;
    DiagnosticLog m_log;
    Link m_link;
    history::Recorder* m_recorder;
    history::PortFacts m_portFacts;
    std::unique_ptr<SleepInhibitor> m_sleep = SleepInhibitor::forThisComputer();
    bool m_sleepWarned = false;
};

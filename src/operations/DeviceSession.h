#pragma once

#include <QString>
#include <functional>

#include "link/Clock.h"
#include "link/DiagnosticLog.h"
#include "link/Link.h"
#include "link/SerialPort.h"
#include "operations/OperationContext.h"
#include "rtu/RtuClient.h"

class OperationEvents;

// One port as every front end works it (the window, the command line, each unit of a batch): the
// diagnostic log and the link on it, and the one way an operation runs. The recovery file of a
// device lies beside the log, one file a device whichever front end writes it. Used on one
// thread, the port's.
class DeviceSession {
public:
    DeviceSession(SerialPort& port, const Clock& clock, const QString& logPath, Link::Warn warn);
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

    // Whether the port is opened before the operation runs. The window's operations use the port
    // as the Port menu left it, closed or not; a command opens the device it names.
    enum class Port { AsSelected, OpenFirst };
    struct Outcome {
        bool complete = false;
        // For a failed operation whose line gave no reply at all, or nothing but noise: the
        // likelier cause than the RTU. Empty otherwise.
        QString lineReason;
    };
    // One operation: the port opened first when asked (a port that will not open has shown why,
    // and nothing runs), then as Operation below.
    Outcome run(OperationEvents& events, Port port,
                const std::function<bool(const OperationContext&)>& operation);

    // The scope of one operation on a port as it is: the log open while it lives, a port lost in
    // an earlier operation tried again, and commands of its own, with a reply store of their
    // own that starts with every entry 0.
    class Operation {
    public:
        Operation(DeviceSession& session, OperationEvents& events);
        ~Operation();
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

        operator const OperationContext&() const { return m_context; }
        // What its line gave, as far as it has come.
        rtu::LineTrouble lineTrouble() const { return m_client.lineTrouble(); }

    private:
        Link& m_link;
        rtu::RtuClient m_client;
        OperationContext m_context;
    };

private:
    SerialPort& m_port;
    DiagnosticLog m_log;
    Link m_link;
};

#include "operations/DeviceSession.h"

#include "link/PortDiagnosis.h"
#include "link/PortSelection.h"
#include "operations/RecoveryFile.h"

namespace {
// The reason a failed operation ends with when its line gave no reply at all, or only bytes that
// are not frames; empty otherwise.
QString lineTroubleReason(rtu::LineTrouble trouble) {
    switch (trouble) {
        case rtu::LineTrouble::NoReply:
            return QString::fromLatin1(port_diagnosis::kNoReplyFix);
        case rtu::LineTrouble::NotFrames:
            return QString::fromLatin1(port_diagnosis::kGarbledFix);
        case rtu::LineTrouble::None:
            break;
    }
    return {};
}
}  // namespace

DeviceSession::DeviceSession(SerialPort& port, const Clock& clock, const QString& logPath,
                             Link::Warn warn)
    : m_port(port), m_log(logPath), m_link(port, clock, m_log, std::move(warn)) {}

QString DeviceSession::recoveryPath() const {
    return recovery::pathBesideLog(m_log.path(), device());
}

DeviceSession::Outcome DeviceSession::run(
    OperationEvents& events, Port port,
    const std::function<bool(const OperationContext&)>& operation) {
    if (port == Port::OpenFirst && !openPort(m_link)) {
        return {};
    }
    const Operation running(*this, events);
    const bool complete = operation(running);
    return {complete, complete ? QString() : lineTroubleReason(running.lineTrouble())};
}

DeviceSession::Operation::Operation(DeviceSession& session, OperationEvents& events)
    : m_link(session.m_link),
      m_client(m_link),
      m_context{m_client, events, session.recoveryPath(), session.device()} {
    m_link.beginOperation();
}

DeviceSession::Operation::~Operation() {
    m_link.endOperation();
}

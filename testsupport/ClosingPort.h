#pragma once

#include "testsupport/ForwardingPort.h"

// The in-process port as the Qt adapter behaves when its device is lost: the call that finds
// the device gone fails with the device's text, and the port is closed from then on.
class ClosingPort final : public ForwardingPort {
public:
    using ForwardingPort::ForwardingPort;

    bool write(const QByteArray& bytes) override { return closedOnFailure(m_port.write(bytes)); }
    qint64 bytesWaiting() override {
        const qint64 waiting = m_port.bytesWaiting();
        closedOnFailure(waiting >= 0);
        return waiting;
    }

private:
    bool closedOnFailure(bool ok) {
        if (!ok && m_port.isOpen()) {
            m_port.close();
        }
        return ok;
    }
};

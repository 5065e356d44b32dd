#pragma once

#include <functional>
#include <set>

#include "sim/RtuModel.h"
#include "sim/VirtualClock.h"
#include "testsupport/SimLinePort.h"

// The simulated RTU behind an in-process port, on virtual time: a wait with nothing to come
// moves the clock on instead of sleeping.
class SimPort final : public SimLinePort {
public:
    SimPort(RtuModel& rtu, VirtualClock& clock);

    // The device the port stands for; "sim:COMn" after its port number unless set.
    void setDeviceName(QString name) { m_deviceName = std::move(name); }
    // Which port numbers lead to a device; the others fail to open.
    void setExistingPorts(std::set<int> ports) { m_existing = std::move(ports); }
    void setReplyDelay(std::chrono::milliseconds delay) { m_replyDelay = delay; }
    // Bytes that come in without being asked for, as a noisy line delivers them.
    void inject(const QByteArray& bytes, std::chrono::milliseconds after = {});
    // Called at every wait, after the clock has moved: lets a test act "during" an exchange.
    void setOnWait(std::function<void()> hook) { m_onWait = std::move(hook); }
    // The device disappears (a pulled USB adapter): the open port fails from now on.
    void unplug() { m_line.removeDevice(); }
    // From now on the port behaves as the Qt adapter does when its device is lost: the call that
    // finds the device gone fails with the device's text, and the port is closed from then on.
    void closeOnLoss() { m_closesOnLoss = true; }
    void plugIn() { m_line.restoreDevice(); }

    const QByteArray& written() const { return m_written; }
    int openCount() const { return m_openCount; }

    bool open() override;
    void close() override;
    QString deviceName() const override;
    bool write(const QByteArray& bytes) override;
    qint64 bytesWaiting() override;
    void waitForInput(std::chrono::milliseconds most) override;

private:
    RtuModel& m_rtu;
    VirtualClock& m_clock;
    std::set<int> m_existing{1, 2, 3, 4};
    std::chrono::milliseconds m_replyDelay{5};
    QByteArray m_written;
    std::function<void()> m_onWait;
    int m_openCount = 0;
    bool m_closesOnLoss = false;
    QString m_deviceName;
};

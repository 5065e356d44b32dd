#pragma once

#include <QSerialPort>
#include <functional>

#include "link/LowLatency_linux.h"
#include "link/PortMap.h"
#include "link/SerialPort.h"

// The Linux port, over QSerialPort, with what the serial drivers of Linux add: a wake count for
// whole replies (VMIN), the low-latency request and the hang-up of a pulled adapter.
class TtySerialPort final : public DevicePort {
public:
    explicit TtySerialPort(PortMap map, low_latency::System system = low_latency::realSystem())
        : DevicePort(std::move(map)), m_system(std::move(system)) {}
    explicit TtySerialPort(QString device, low_latency::System system = low_latency::realSystem())
        : DevicePort(std::move(device)), m_system(std::move(system)) {}

    bool isOpen() const override { return m_port.isOpen(); }
    bool open() override;
    void close() override;
    bool write(const QByteArray& bytes) override;
    qint64 bytesWaiting() override;
    QByteArray readAll() override;
    void waitForInput(std::chrono::milliseconds most) override;
    void waitForCount(qint64 count, std::chrono::milliseconds most) override;
    void settle() override { lowerWakeCount(); }
    // What the driver said to low latency at the last open.
    QString adapterText() const override;
    void moveToThread(QThread* thread) override { m_port.moveToThread(thread); }

protected:
    bool applySettings() override;

private:
    bool failWithPortError(const QString& context);
    // Deals with what QSerialPort reported; false when the port is lost.
    bool recoverFromError();
    void requestLowLatency();
    // Whether the open device has hung up: it is gone.
    bool hungUp() const;
    // Sleeps for the line time of the bytes still missing, for a device that cannot wake at a
    // count.
    void sleepForRest(qint64 count, std::chrono::milliseconds most);
    // The device reports input only once `count` bytes are in; false where it cannot.
    bool raiseWakeCount(qint64 count);
    // Back to reporting every byte, as QSerialPort and a wait for input expect.
    void lowerWakeCount();

    QSerialPort m_port;
    low_latency::System m_system;
    // Once per start: the adapter stays the same while the port is closed and reopened.
    bool m_latencyWarned = false;
    low_latency::Outcome m_lowLatency;
    // The count the caller last saw: input beyond it is new to the caller.
    qint64 m_countSeen = 0;
    // Where the device cannot wake at a count: the count at which the rest of a reply was last
    // slept for. One sleep a count; a reply cut short then waits for arrival.
    qint64 m_restSleptAt = 0;
    // The count the device wakes at, left raised after a whole reply; 0 when it is the
    // device's own, kept in m_ownWakeCount and m_ownWakeTime.
    int m_wakeCount = 0;
    unsigned char m_ownWakeCount = 0;
    unsigned char m_ownWakeTime = 0;
};

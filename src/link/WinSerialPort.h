#pragma once

#include <QByteArray>
#include <memory>
#include <optional>

#include "link/PortMap.h"
#include "link/SerialPort.h"
#include "link/WinComm.h"

// The Windows port, on the plain Win32 calls: a handle opened for synchronous I/O, and blocking
// reads that the driver ends at a count or a total time-out. A read for the bytes a reply still
// lacks wakes once, at the reply's last byte. QSerialPort's overlapped reads are not used: they
// never complete on the pseudo-terminal behind a COM port under wine, where the tests run.
class WinSerialPort final : public DevicePort {
public:
    WinSerialPort(PortMap map, wincomm::Api& api) : DevicePort(std::move(map)), m_api(api) {}
    WinSerialPort(QString device, wincomm::Api& api) : DevicePort(std::move(device)), m_api(api) {}
    ~WinSerialPort() override { close(); }
    WinSerialPort(const WinSerialPort&) = delete;
    WinSerialPort& operator=(const WinSerialPort&) = delete;

    bool isOpen() const override { return m_handle != nullptr; }
    bool open() override;
    void close() override;
    bool write(const QByteArray& bytes) override;
    qint64 bytesWaiting() override;
    QByteArray readAll() override;
    void waitForInput(std::chrono::milliseconds most) override;
    void waitForCount(qint64 count, std::chrono::milliseconds most) override;
    QString adapterText() const override;
    port_diagnosis::DeviceState probe() const override {
        return wincomm::probe(deviceName(), m_api);
    }

    // How long a write may take beyond the line time of its bytes: a line held by handshaking
    // fails the write instead of hanging.
    static constexpr std::chrono::milliseconds kWriteSlack{2000};

protected:
    bool applySettings() override;

private:
    QString systemText(std::uint32_t code) const;
    // A failed call on the open port: the port is gone (a pulled adapter); closes it.
    bool lose();
    bool useTimeouts(std::chrono::milliseconds readTotal);
    // Takes in what the driver holds, without waiting: how many bytes it held, none when the port
    // failed.
    std::optional<std::uint32_t> takeQueued();
    // One blocking read of up to `size` bytes for at most `most`, or for as long as the
    // time-outs set last say.
    bool readFor(qint64 size, std::optional<std::chrono::milliseconds> most);
    void adviseOnLatency();

    wincomm::Api& m_api;
    wincomm::Handle m_handle = nullptr;
    // Read from the device, not yet taken by the caller.
    QByteArray m_buffer;
    // The count the caller last saw: input beyond it is new to the caller.
    qint64 m_countSeen = 0;
    std::optional<wincomm::Timeouts> m_timeouts;
    std::shared_ptr<void> m_holderRecord;
    std::shared_ptr<void> m_fineTimer;  // while the port is open
    // Once per start and port: the adapter stays the same while the port is closed and reopened.
    QString m_adviceCheckedFor;
};

#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "link/PortDiagnosis.h"

// The Win32 communications calls the Windows port makes, behind an interface of its own so that
// the port and its error mapping run against a fake on any machine. The real calls are in
// WinComm_win.cpp; every type here is plain, so nothing outside that file sees <windows.h>.
namespace wincomm {

using Handle = void*;  // nullptr: no handle

// The Win32 error codes the port tells apart.
enum ErrorCode : std::uint32_t {
    kFileNotFound = 2,
    kPathNotFound = 3,
    kAccessDenied = 5,
    kInvalidHandle = 6,
    kBadCommand = 22,
    kGenFailure = 31,
    kSharingViolation = 32,
    kInvalidName = 123,
    kOperationAborted = 995,
    kDeviceNotConnected = 1167,
    kDeviceRemoved = 1617,
};

// The DCB fields the tool sets; the rest stay as GetCommState reads them.
struct CommState {
    std::uint32_t baud = 19200;
    std::uint8_t byteSize = 8;
    std::uint8_t parity = 0;  // NOPARITY 0, ODDPARITY 1, EVENPARITY 2, MARKPARITY 3, SPACEPARITY 4
    std::uint8_t stopBits = 0;  // ONESTOPBIT 0, ONE5STOPBITS 1, TWOSTOPBITS 2
    bool rtsCts = false;        // hardware handshaking
    bool xonXoff = false;       // software handshaking
    bool operator==(const CommState&) const = default;
};

// COMMTIMEOUTS, in milliseconds.
struct Timeouts {
    std::uint32_t readInterval = 0;
    std::uint32_t readMultiplier = 0;
    std::uint32_t readConstant = 0;
    std::uint32_t writeMultiplier = 0;
    std::uint32_t writeConstant = 0;
    bool operator==(const Timeouts&) const = default;
};

// What a USB serial adapter tells of itself, as far as the system knows ("FTDIBUS" for a driver);
// Windows is asked for no low latency.
using AdapterFacts = port_diagnosis::Adapter;

class Api {
public:
    virtual ~Api() = default;

    // CreateFileW for reading and writing, shared with no one, not overlapped; nullptr on
    // failure, with the reason in lastError().
    virtual Handle open(const QString& path) = 0;
    virtual void close(Handle handle) = 0;
    // GetCommState, the fields of `state`, SetCommState.
    virtual bool setState(Handle handle, const CommState& state) = 0;
    // Whether GetCommState answers: a communications device, not a file.
    virtual bool isCommDevice(Handle handle) = 0;
    virtual bool setTimeouts(Handle handle, const Timeouts& timeouts) = 0;
    // PurgeComm of both directions.
    virtual bool purge(Handle handle) = 0;
    // ClearCommError: the bytes the driver holds for reading.
    virtual bool queued(Handle handle, std::uint32_t* count) = 0;
    // ReadFile and WriteFile on the handle, which wait as its time-outs say.
    virtual bool read(Handle handle, char* into, std::uint32_t size, std::uint32_t* got) = 0;
    virtual bool write(Handle handle, const char* from, std::uint32_t size, std::uint32_t* put) = 0;
    // The code of the last failed call on this thread, as GetLastError gives it: asked right
    // after the call.
    virtual std::uint32_t lastError() const = 0;
    // FormatMessageW's text of a system error code.
    virtual QString errorText(std::uint32_t code) const = 0;

    // A small named record that lives as long as the returned object (a named file mapping):
    // every copy of the tool publishes one for each port it holds, so that another copy can
    // name the holder where Windows tells nothing of it.
    virtual std::shared_ptr<void> publish(const QString& name, const QByteArray& record) = 0;
    // The record another process published under `name`, if one lives.
    virtual std::optional<QByteArray> lookUp(const QString& name) = 0;
    virtual std::uint32_t processId() const = 0;
    virtual QString programName() const = 0;

    // The adapter behind a COM port (its name, "COM5"), from the system's port list and, for
    // FTDI's driver, its setting in the registry.
    virtual AdapterFacts adapter(const QString& portName) = 0;

    // Windows rounds a wait shorter than its timer's tick (15.6 ms unless a program asks for
    // less) up to the tick, in Sleep and in a read's total time-out alike: the link's 3 ms quiet
    // line after each reply would cost an upgrade of some 2,000 exchanges half a minute. A 1 ms
    // tick (timeBeginPeriod) for as long as the returned object lives; none where the system
    // refuses it.
    virtual std::shared_ptr<void> fineTimer() = 0;
};

// The real calls; only in the Windows build.
Api& systemApi();

// What CreateFile opens for a device name: COM1 to COM9 would do as they are, COM10 and above
// only with the \\.\ prefix, so every bare port name gets it; a path stays as it is.
QString devicePath(const QString& device);
// The port's own name, "COM5", for records and the system's port list: upper case, no prefix.
QString portName(const QString& device);
// The name of the record of the copy of the tool that holds the port.
QString holderRecordName(const QString& device);
QByteArray holderRecord(std::uint32_t processId, const QString& program);
std::optional<port_diagnosis::Holder> parseHolderRecord(const QByteArray& record);
// Another copy of the tool that holds the device, by its record; not this process.
std::optional<port_diagnosis::Holder> otherCopyHolding(const QString& device, Api& api);

// The open errors that mean another program holds the port.
bool meansBusy(std::uint32_t code);
// The open errors that mean there is no such port.
bool meansNoDevice(std::uint32_t code);

// What the system says of a device before the tool opens it, found by opening it as the port
// would: Windows has no other way to tell a held port from a free one, and never says who holds
// it unless that is another copy of this tool.
port_diagnosis::DeviceState probe(const QString& device, Api& api);

// Where an FTDI adapter holds received bytes longer than 1 ms: what to set in Device Manager.
QString latencyAdvice(const QString& portName, int milliseconds);

}  // namespace wincomm

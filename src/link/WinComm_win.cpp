/*
 * Carries out the Api interface with the real Win32 calls, and with Qt's port list and the
 * registry for what is known of an adapter. The calls on an open port reduce Win32's results to a
 * bool and plain out values; the reason for a failure stays in the thread's last error, where
 * lastError() fetches it. Records and the timer tick are handed out as shared pointers whose
 * release undoes them. SystemApi has no fields, so a port's state lives with the caller and behind
 * the handle.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <timeapi.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSettings>
#include <cstring>

#include "link/PortMap.h"
#include "link/WinComm.h"

namespace wincomm {

namespace {
// Points into the string's own buffer, so it holds only while `text` lives unchanged; the cast
// works because wchar_t has 16 bits on Windows.
const wchar_t* wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

// A named file mapping that holds one record; closing the handle ends it.
class Record {
public:
    // Takes over the mapping, which must not be null.
    explicit Record(HANDLE mapping) : m_mapping(mapping) {}
    ~Record() { ::CloseHandle(m_mapping); }
    // A copy would close the same handle a second time.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

private:
    HANDLE m_mapping;
};

// In bytes, terminator included. publish() and lookUp() map the same size, so both must change
// together.
constexpr DWORD kRecordSize = 512;

class SystemApi final : public Api {
public:
    Handle open(const QString& path) override {
        // Without FILE_FLAG_OVERLAPPED, the reads and writes on this handle block, which is what
        // allows them to pass no OVERLAPPED below.
        const HANDLE handle = ::CreateFileW(wide(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null; callers test for
        // nullptr.
        return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
    }

    void close(Handle handle) override { ::CloseHandle(handle); }

    std::shared_ptr<void> fineTimer() override {
        if (::timeBeginPeriod(1) != TIMERR_NOERROR) {
            return {};
        }
        // The deleter runs when the last copy goes, even though the pointer held is null. For the
        // same reason the result tests false even on success, so it cannot tell whether the tick
        // was granted. The period ended must equal the one begun.
        return std::shared_ptr<void>(nullptr, [](void*) { ::timeEndPeriod(1); });
    }

    bool setState(Handle handle, const CommState& state) override {
        DCB dcb{};
        // The structure's size has to be set before GetCommState is called.
        dcb.DCBlength = sizeof dcb;
        // Starting from the driver's present state keeps the fields not set below as they were.
        if (!::GetCommState(handle, &dcb)) {
            return false;
        }
        dcb.BaudRate = state.baud;
        dcb.ByteSize = state.byteSize;
        dcb.Parity = state.parity;
        dcb.StopBits = state.stopBits;
        dcb.fBinary = TRUE;
        dcb.fParity = state.parity != NOPARITY;
        dcb.fOutxCtsFlow = state.rtsCts;
        // With hardware handshaking the driver moves RTS by itself; otherwise RTS stays on while
        // the port is open.
        dcb.fRtsControl = state.rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fOutX = state.xonXoff;
        dcb.fInX = state.xonXoff;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        // Together with fNull this keeps received data as it came: no byte replaced after a parity
        // error, no zero byte dropped.
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        // A line error must not stall every later read until it is cleared.
        dcb.fAbortOnError = FALSE;
        const bool ok = ::SetCommState(handle, &dcb);
        return ok;
    }

    bool isCommDevice(Handle handle) override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        const bool ok = ::GetCommState(handle, &dcb);
        return ok;
    }

    bool setTimeouts(Handle handle, const Timeouts& timeouts) override {
        // Filled by position, so the order must follow COMMTIMEOUTS. A total time-out is
        // multiplier times bytes plus constant: a write multiplier of 2 and constant of 2000 give
        // 100 bytes 2200 ms.
        COMMTIMEOUTS comm{timeouts.readInterval, timeouts.readMultiplier, timeouts.readConstant,
                          timeouts.writeMultiplier, timeouts.writeConstant};
        const bool ok = ::SetCommTimeouts(handle, &comm);
        return ok;
    }

    bool purge(Handle handle) override {
        // Empties the driver's buffers in both directions; without the abort flags it ends no read
        // or write in progress.
        const bool ok = ::PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
        return ok;
    }

    bool queued(Handle handle, std::uint32_t* count) override {
        // ClearCommError requires or allows this mask of line errors alongside the status; it is
        // dropped here, and only the byte count goes to the caller.
        DWORD errors = 0;
        COMSTAT status{};
        const bool ok = ::ClearCommError(handle, &errors, &status);
        *count = ok ? status.cbInQue : 0;
        return ok;
    }

    bool read(Handle handle, char* into, std::uint32_t size, std::uint32_t* got) override {
        DWORD count = 0;
        // A read that runs out of time still succeeds, with fewer bytes than asked or none, so
        // callers must go by `got`.
        const bool ok = ::ReadFile(handle, into, size, &count, nullptr);
        *got = count;
        return ok;
    }

    bool write(Handle handle, const char* from, std::uint32_t size, std::uint32_t* put) override {
        DWORD count = 0;
        // A time-out here also shows only as a smaller count, which WinSerialPort::write()
        // compares with the size it sent.
        const bool ok = ::WriteFile(handle, from, size, &count, nullptr);
        *put = count;
        return ok;
    }

    // The calling thread's own, as Windows keeps it: read right after the call that failed.
    std::uint32_t lastError() const override { return ::GetLastError(); }

    QString errorText(std::uint32_t code) const override {
        wchar_t* text = nullptr;
        // The system allocates the buffer and stores its address in `text`, hence the cast of a
        // pointer to the pointer and the LocalFree below. Inserts are ignored because no arguments
        // are passed for them.
        const DWORD length =
            ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        // System messages end in a line break, which trimmed() removes. An unknown code gives an
        // empty string, for which the port puts the number instead.
        const QString result =
            length > 0 ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
        ::LocalFree(text);
        return result;
    }

    std::shared_ptr<void> publish(const QString& name, const QByteArray& record) override {
        // INVALID_HANDLE_VALUE asks for memory backed by the paging file, so no file on disk is
        // involved.
        const HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                                    0, kRecordSize, wide(name));
        if (!mapping) {
            return {};
        }
        if (void* view = ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kRecordSize)) {
            // Leaves room for the terminator: a record of 600 bytes is cut to 511, and the zero
            // goes to index 511.
            const size_t size = std::min<size_t>(size_t(record.size()), kRecordSize - 1);
            std::memcpy(view, record.constData(), size);
            static_cast<char*>(view)[size] = '\0';
            ::UnmapViewOfFile(view);
        }
        // The open handle keeps the named memory alive after the view is unmapped; the name goes
        // with the last handle to it, also when the process ends.
        return std::make_shared<Record>(mapping);
    }

    std::optional<QByteArray> lookUp(const QString& name) override {
        const HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ, FALSE, wide(name));
        if (!mapping) {
            return std::nullopt;
        }
        std::optional<QByteArray> record;
        if (const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kRecordSize)) {
            const char* text = static_cast<const char*>(view);
            // Copies the text out before the view is unmapped; the bound keeps the search for the
            // terminator inside the mapping.
            record = QByteArray(text, qsizetype(::strnlen(text, kRecordSize)));
            ::UnmapViewOfFile(view);
        }
        ::CloseHandle(mapping);
        // Still empty if the mapping opened but could not be viewed, which callers treat like no
        // record.
        return record;
    }

    std::uint32_t processId() const override { return ::GetCurrentProcessId(); }

    QString programName() const override {
        return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    }

    AdapterFacts adapter(const QString& portName) override {
        AdapterFacts facts;
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
            if (info.portName().compare(portName, Qt::CaseInsensitive) != 0) {
                continue;
            }
            // An entry without ids leaves the field unset rather than set to an empty string.
            if (const QString ids = PortMap::vendorProduct(info); !ids.isEmpty()) {
                facts.vendorProduct = ids;
            }
        }
        // FTDI's driver keeps each port's settings under its device in the registry.
        QSettings ftdi(
            QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS"),
            QSettings::NativeFormat);
        // Two levels of keys, device and then instance, with the settings below each instance.
        // childGroups() lists the current group only, hence beginGroup() and the matching
        // endGroup().
        for (const QString& device : ftdi.childGroups()) {
            ftdi.beginGroup(device);
            for (const QString& instance : ftdi.childGroups()) {
                const QString parameters = instance + QStringLiteral("/Device Parameters/");
                if (ftdi.value(parameters + QStringLiteral("PortName"))
                        .toString()
                        .compare(portName, Qt::CaseInsensitive) != 0) {
                    // Skips only this instance, so endGroup() below is still reached.
                    continue;
                }
                facts.driver = QStringLiteral("FTDIBUS");
                bool isNumber = false;
                const int timer =
                    ftdi.value(parameters + QStringLiteral("LatencyTimer")).toInt(&isNumber);
                // A missing or unreadable value leaves the timer unset, and the port then gives no
                // latency advice; the driver is named all the same.
                if (isNumber) {
                    facts.latencyTimerMs = timer;
                }
            }
            ftdi.endGroup();
        }
        return facts;
    }
};
}  // namespace

Api& systemApi() {
    // Built at the first call and kept until the program ends, so ports may hold the reference.
    static SystemApi api;
    return api;
}

}  // namespace wincomm

#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "link/PortAccess.h"

// Why a port will not open, in the few causes a technician can act on, each with the one fix to
// try. The diagnose command reports them; every other command names the same cause when its
// port will not open.
namespace port_diagnosis {

inline constexpr char kNoDeviceFix[] = "Plug in the download cable, or choose the port it is on.";

// A process that has the device open or locked.
struct Holder {
    qint64 pid = 0;
    QString program;
};

// What the system says of a device before the tool opens it.
struct DeviceState {
    bool exists = false;
    bool serial = false;  // a character device, as terminals are
    port_access::DeviceAccess access;
    // Someone else holds it: a live lock file, or an open that the device refuses as busy.
    bool busy = false;
    std::vector<Holder> holders;  // who, as far as this user may see
    // The system never says who holds a device (Windows, unless it is another copy of this
    // tool): an empty list of holders is no sign that the holder is hidden from this user.
    bool holdersHidden = false;
};

// Looks, in the platform's way, without keeping the device open.
DeviceState probe(const QString& device);

// "DEVICE is held by minicom (PID 812): close that program, then try again."
QString busyFix(const QString& device, const std::vector<Holder>& holders);
// The same, saying so where the system does not name the holder.
QString busyFix(const QString& device, const DeviceState& state);

// Why the port of `device` would not open, for the operator: the port's own error text with the
// cause and its fix, the cause alone for a port that another program holds (its error text
// would point at permissions). `portError` as the port reported it.
QString openFailureText(const QString& device, const QString& portError, const DeviceState& state);
inline QString openFailureText(const QString& device, const QString& portError) {
    return openFailureText(device, portError, probe(device));
}

// A USB serial adapter as the open check reports it.
struct Adapter {
    QString vendorProduct;  // "0403:6001"; empty: no USB adapter
    QString driver;         // "ftdi_sio"
    std::optional<int> latencyTimerMs;
    // Whether the driver took the request for low latency; unset where none is made (Windows).
    std::optional<bool> lowLatencyGranted;
};
// Empty for a port that is no USB adapter.
QString adapterText(const Adapter& adapter);
}  // namespace port_diagnosis

/*
 * Turns device names into a path to open, a port name and a record name, writes and parses the
 * record by which copies of the tool tell each other who holds a port, and works out a device's
 * state through an Api. probe() looks for such a record first and opens the device only when none
 * names another process. Nothing here keeps state between calls.
 */
#include "link/WinComm.h"

#include <QRegularExpression>
#include <QStringList>

namespace wincomm {

namespace {
// Four characters once unescaped, as many as the "\\?\" form has, so portName() can cut either
// prefix by this one size.
const QString kDevicePrefix = QStringLiteral("\\\\.\\");

// A backslash, slash or colon marks a path, which devicePath() must leave alone; an empty name
// stays empty.
bool isBareName(const QString& device) {
    return !device.isEmpty() && !device.contains(QLatin1Char('\\')) &&
           !device.contains(QLatin1Char('/')) && !device.contains(QLatin1Char(':'));
}
}  // namespace

QString devicePath(const QString& device) {
    return isBareName(device) ? kDevicePrefix + device : device;
}

QString portName(const QString& device) {
    QString name = device;
    // "\\.\com5" and "com5" both end as "COM5", so each spelling of a port leads to the same
    // record.
    if (name.startsWith(kDevicePrefix) || name.startsWith(QStringLiteral("\\\\?\\"))) {
        name.remove(0, kDevicePrefix.size());
    }
    return name.toUpper();
}

QString holderRecordName(const QString& device) {
    // Kernel object names take no backslash past their namespace.
    QString port = portName(device);
    // A device path can keep backslashes after its prefix is cut: "\\.\pipe\x" becomes "PIPE\X",
    // then "PIPE_X".
    port.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return QStringLiteral("Local\\BrevantorUpdateTool.port.") + port;
}

// Process 1234 running tool.exe gives "1234\ntool.exe\n"; parseHolderRecord() relies on this order
// of lines.
QByteArray holderRecord(std::uint32_t processId, const QString& program) {
    return QByteArray::number(processId) + '\n' + program.toUtf8() + '\n';
}

std::optional<port_diagnosis::Holder> parseHolderRecord(const QByteArray& record) {
    const QList<QByteArray> lines = record.split('\n');
    bool isNumber = false;
    // value(0) is empty for an empty record, which then fails as a number; a missing second line
    // only leaves the program name empty.
    const qint64 pid = lines.value(0).trimmed().toLongLong(&isNumber);
    if (!isNumber || pid <= 0) {
        return std::nullopt;
    }
    return port_diagnosis::Holder{pid, QString::fromUtf8(lines.value(1).trimmed())};
}

bool meansBusy(std::uint32_t code) {
    return code == kAccessDenied || code == kSharingViolation;
}

bool meansNoDevice(std::uint32_t code) {
    return code == kFileNotFound || code == kPathNotFound || code == kInvalidName;
}

std::optional<port_diagnosis::Holder> otherCopyHolding(const QString& device, Api& api) {
    if (const auto record = api.lookUp(holderRecordName(device))) {
        const auto holder = parseHolderRecord(*record);
        // A record of this very process is no conflict, so it counts as no holder.
        if (holder && holder->pid != qint64(api.processId())) {
            return holder;
        }
    }
    return std::nullopt;
}

port_diagnosis::DeviceState probe(const QString& device, Api& api) {
    port_diagnosis::DeviceState state;
    if (const auto holder = otherCopyHolding(device, api)) {
        state.exists = true;
        state.serial = true;
        state.access.exists = true;
        state.busy = true;
        state.holders.push_back(*holder);
        return state;
    }
    const Handle handle = api.open(devicePath(device));
    if (handle) {
        state.serial = api.isCommDevice(handle);
        // The handle was only for asking; left open, it would block the port's own exclusive open.
        api.close(handle);
        state.exists = true;
        state.access.exists = true;
        return state;
    }
    // Fetched before any other call can replace the code.
    const std::uint32_t error = api.lastError();
    if (meansNoDevice(error)) {
        return state;
    }
    // The open fails for a reason of its own, which the port's text will name.
    state.exists = true;
    // Not verified, only assumed: an error outside meansNoDevice() counts as a serial device that
    // is there.
    state.access.exists = true;
    state.serial = true;
    if (meansBusy(error)) {
        state.busy = true;
        state.holdersHidden = true;
    }
    return state;
}

// arg() fills the lowest-numbered marker wherever it occurs, so the first call sets both %1 and
// the second sets %2.
QString latencyAdvice(const QString& portName, int milliseconds) {
    return QStringLiteral(
               "The serial adapter on %1 holds received bytes for %2 ms before passing them on: "
               "an upgrade may take up to twice as long. Set it to 1 ms in Device Manager: "
               "Ports (COM & LPT), %1, Properties, Port Settings, Advanced, "
               "\"Latency Timer (msec)\".")
        .arg(portName)
        .arg(milliseconds);
}

}  // namespace wincomm

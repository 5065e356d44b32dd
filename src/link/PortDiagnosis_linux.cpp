// Who holds a device, and what adapter is behind it, as Linux tells: lock files, /proc, sysfs.

#include "link/PortDiagnosis_linux.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "link/PortMap.h"

namespace port_diagnosis {

// Drops a leading /dev/ and flattens the rest, so that /dev/ttyUSB0 gives LCK..ttyUSB0 and
// /dev/serial/by-id/x gives LCK..serial_by-id_x.
QString lockFileName(const QString& device) {
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

QStringList lockDirectories() {
    // QSerialPort's own list, in its order.
    return {QStringLiteral("/var/lock"),
            QStringLiteral("/etc/locks"),
            QStringLiteral("/var/spool/locks"),
            QStringLiteral("/var/spool/uucp"),
            QStringLiteral("/tmp"),
            QStringLiteral("/var/tmp"),
            QStringLiteral("/var/lock/lockdev"),
            QStringLiteral("/run/lock"),
            QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
}

namespace {
// Empty when the file cannot be read, for instance because the process has just ended. The kernel
// ends the name with a newline, hence the trimming.
QString programOf(const QString& procRoot, qint64 pid) {
    QFile comm(QStringLiteral("%1/%2/comm").arg(procRoot).arg(pid));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed()
                                          : QString();
}

// Signal 0 delivers nothing and just tests that the process exists; EPERM means it does, but
// belongs to another user. Zero and negative numbers are kept out because kill() takes them for
// process groups. This process does not count, so its own lock does not make a port look busy.
bool alive(qint64 pid) {
    return pid > 0 && pid != ::getpid() && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// Whether the device turns an open away as busy: another opener asked for it exclusively.
bool refusedAsBusy(const QString& device) {
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the device
    // from becoming this process's controlling terminal.
    const int fd =
        ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    // Other errors, such as a missing permission, do not count as busy.
    return errno == EBUSY;
}

bool characterDevice(const QString& device) {
    struct stat info {};
    return ::stat(device.toLocal8Bit().constData(), &info) == 0 && S_ISCHR(info.st_mode);
}

}  // namespace

// Expects the process number on the first line and, optionally, the program on the second: "812"
// then "minicom" gives that holder without a look in /proc. An empty file or a first line that is
// no number names nobody.
std::optional<Holder> lockHolder(const QString& lockFile) {
    QFile file(lockFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QStringList lines = QString::fromLocal8Bit(file.read(4096)).split(QLatin1Char('\n'));
    bool isNumber = false;
    const qint64 pid = lines.value(0).trimmed().toLongLong(&isNumber);
    // A lock of a process that has ended is stale: QSerialPort takes it over.
    if (!isNumber || !alive(pid)) {
        return std::nullopt;
    }
    Holder holder{pid, lines.value(1).trimmed()};
    if (holder.program.isEmpty()) {
        holder.program = programOf(QStringLiteral("/proc"), pid);
    }
    return holder;
}

// Walks the numbered folders under procRoot and compares the target of each descriptor link with
// the device's canonical path, so a device given through a symbolic link is still found.
// Descriptors this user may not read do not show up, so an empty result does not prove that the
// device is free.
std::vector<Holder> descriptorHolders(const QString& device, const QString& procRoot) {
    std::vector<Holder> holders;
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty()) {
        return holders;
    }
    const QDir proc(procRoot);
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        const qint64 pid = entry.toLongLong(&isNumber);
        if (!isNumber || pid == QCoreApplication::applicationPid()) {
            continue;
        }
        const QDir descriptors(proc.filePath(entry + QStringLiteral("/fd")));
        // The System filter is needed for links that lead to device files, which the Files filter
        // alone leaves out.
        for (const QFileInfo& link : descriptors.entryInfoList(QDir::System | QDir::Files)) {
            if (link.symLinkTarget() == target) {
                holders.push_back({pid, programOf(procRoot, pid)});
                // A process with several descriptors on the device is listed once.
                break;
            }
        }
    }
    return holders;
}

// Looks for live locks first and returns at the first one, without opening the device. The trial
// open comes last, and its descriptor is closed again at once.
DeviceState probe(const QString& device) {
    DeviceState state;
    state.access = port_access::accessOf(device);
    state.exists = state.access.exists;
    if (!state.exists) {
        return state;
    }
    state.serial = characterDevice(device);
    const QString canonical = QFileInfo(device).canonicalFilePath();
    QStringList names{lockFileName(device)};
    // A program may have locked the port under its real name while the operator gave a link to it,
    // so both names are looked for when they differ.
    if (!canonical.isEmpty() && lockFileName(canonical) != names.first()) {
        names << lockFileName(canonical);
    }
    for (const QString& folder : lockDirectories()) {
        for (const QString& name : names) {
            if (const auto holder = lockHolder(QDir(folder).filePath(name))) {
                state.busy = true;
                state.holders.push_back(*holder);
                return state;
            }
        }
    }
    // Without permission the open would fail for that reason and say nothing about a holder. The
    // device can be busy with no holder found, and busyFix() has a text for that.
    if (state.serial && state.access.permitted && refusedAsBusy(device)) {
        state.busy = true;
        state.holders = descriptorHolders(device);
    }
    return state;
}

// Describes the adapter from the port information, sysfs and the outcome of an earlier low-latency
// request. An empty vendorProduct ends it early, with the other fields unset.
Adapter adapterOf(const QString& device, const low_latency::Outcome& lowLatency,
                  const low_latency::System& system) {
    Adapter adapter;
    const QString canonical = QFileInfo(device).canonicalFilePath();
    const QSerialPortInfo info(canonical.isEmpty() ? device : canonical);
    adapter.vendorProduct = PortMap::vendorProduct(info);
    if (adapter.vendorProduct.isEmpty()) {
        return adapter;
    }
    const QString ttyName = QFileInfo(canonical.isEmpty() ? device : canonical).fileName();
    // The driver entry is a link, and the last part of its target is the driver's name, such as
    // ftdi_sio; without the link the name stays empty.
    adapter.driver =
        QFileInfo(QFileInfo(QStringLiteral("/sys/class/tty/%1/device/driver").arg(ttyName))
                      .symLinkTarget())
            .fileName();
    adapter.latencyTimerMs = lowLatency.timerMs;
    // The outcome holds no timer when the driver granted the request, so the file is read here. A
    // value already in the outcome takes precedence.
    if (!adapter.latencyTimerMs && system.readFile) {
        if (const auto timer = system.readFile(low_latency::latencyTimerPath(ttyName))) {
            bool isNumber = false;
            const int ms = timer->trimmed().toInt(&isNumber);
            if (isNumber) {
                adapter.latencyTimerMs = ms;
            }
        }
    }
    adapter.lowLatencyGranted = lowLatency.granted;
    return adapter;
}

}  // namespace port_diagnosis

#include "link/PortDiagnosis.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace port_diagnosis {

const char* troubleName(Trouble trouble) {
    switch (trouble) {
        case Trouble::Ok:
            return "ok";
        case Trouble::NoDevice:
            return "no-device";
        case Trouble::Permission:
            return "permission";
        case Trouble::Busy:
            return "busy";
        case Trouble::NoReply:
            return "no-reply";
        case Trouble::Garbled:
            break;
    }
    return "garbled";
}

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
QString programOf(const QString& procRoot, qint64 pid) {
    QFile comm(QStringLiteral("%1/%2/comm").arg(procRoot).arg(pid));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed()
                                          : QString();
}

bool alive(qint64 pid) {
#ifdef Q_OS_UNIX
    return pid > 0 && pid != ::getpid() && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
#else
    static_cast<void>(pid);
    return false;
#endif
}

// Whether the device turns an open away as busy: another opener asked for it exclusively.
bool refusedAsBusy(const QString& device) {
#ifdef Q_OS_UNIX
    const int fd =
        ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EBUSY;
#else
    static_cast<void>(device);
    return false;
#endif
}

bool characterDevice(const QString& device) {
#ifdef Q_OS_UNIX
    struct stat info {};
    return ::stat(device.toLocal8Bit().constData(), &info) == 0 && S_ISCHR(info.st_mode);
#else
    static_cast<void>(device);
    return true;  // the open tells
#endif
}

QString holderText(const Holder& holder) {
    const QString program = holder.program.isEmpty() ? QStringLiteral("a program") : holder.program;
    return QStringLiteral("%1 (PID %2)").arg(program).arg(holder.pid);
}
}  // namespace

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
        for (const QFileInfo& link : descriptors.entryInfoList(QDir::System | QDir::Files)) {
            if (link.symLinkTarget() == target) {
                holders.push_back({pid, programOf(procRoot, pid)});
                break;
            }
        }
    }
    return holders;
}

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
    if (state.serial && state.access.permitted && refusedAsBusy(device)) {
        state.busy = true;
        state.holders = descriptorHolders(device);
    }
    return state;
}

QString busyFix(const QString& device, const std::vector<Holder>& holders) {
    if (holders.empty()) {
        return QStringLiteral("%1 is held by another program: close it, then try again.")
            .arg(device);
    }
    QStringList names;
    for (const Holder& holder : holders) {
        names << holderText(holder);
    }
    return QStringLiteral("%1 is held by %2: close %3, then try again.")
        .arg(device, names.join(QStringLiteral(" and ")),
             holders.size() == 1 ? QStringLiteral("that program") : QStringLiteral("them"));
}

QString openFailureText(const QString& device, const QString& portError, const DeviceState& state) {
    const auto withCause = [&portError](const QString& cause) {
        return portError.isEmpty() ? cause : portError + QStringLiteral(". ") + cause;
    };
    if (!state.exists) {
        return withCause(QString::fromLatin1(kNoDeviceFix));
    }
    if (!state.access.permitted) {
        return withCause(port_access::advice(device, state.access));
    }
    // The port's own text for a held device speaks of permissions, which sends the technician
    // to the wrong fix.
    if (state.busy) {
        return busyFix(device, state.holders);
    }
    return portError;
}

QString adapterText(const Adapter& adapter) {
    if (adapter.vendorProduct.isEmpty()) {
        return {};
    }
    QStringList parts{QStringLiteral("USB adapter %1").arg(adapter.vendorProduct)};
    if (!adapter.driver.isEmpty()) {
        parts << QStringLiteral("driver %1").arg(adapter.driver);
    }
    if (adapter.latencyTimerMs) {
        parts << QStringLiteral("latency timer %1 ms").arg(*adapter.latencyTimerMs);
    }
    parts << (adapter.lowLatencyGranted ? QStringLiteral("low latency granted")
                                        : QStringLiteral("low latency refused"));
    return parts.join(QStringLiteral(", "));
}

Adapter adapterOf(const QString& device, const lowlatency::Outcome& lowLatency,
                  const lowlatency::System& system) {
    Adapter adapter;
    const QString canonical = QFileInfo(device).canonicalFilePath();
    const QSerialPortInfo info(canonical.isEmpty() ? device : canonical);
    if (!info.hasVendorIdentifier() || !info.hasProductIdentifier()) {
        return adapter;
    }
    adapter.vendorProduct = QStringLiteral("%1:%2")
                                .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                                .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
    const QString ttyName = QFileInfo(canonical.isEmpty() ? device : canonical).fileName();
    adapter.driver =
        QFileInfo(QFileInfo(QStringLiteral("/sys/class/tty/%1/device/driver").arg(ttyName))
                      .symLinkTarget())
            .fileName();
    adapter.latencyTimerMs = lowLatency.timerMs;
    if (!adapter.latencyTimerMs && system.readFile) {
        if (const auto timer = system.readFile(lowlatency::latencyTimerPath(ttyName))) {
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

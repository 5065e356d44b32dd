/*
 * Gets a serial adapter to pass received bytes on without delay, in two steps. The driver is first
 * asked through an ioctl; if a serial driver refuses, the adapter's sysfs timer is read and, when
 * above 1 ms, set to 1. A warning results only when that write fails too. The system calls go
 * through the System passed in, and realSystem() supplies the real ones.
 */
#include "link/LowLatency_linux.h"

#include <cerrno>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace low_latency {

QString latencyTimerPath(const QString& ttyName) {
    return QStringLiteral("/sys/class/tty/%1/device/latency_timer").arg(ttyName);
}

System realSystem() {
    System system;
    // The error becomes the return value, so callers need not read errno after the call.
    system.ioctl = [](int fd, unsigned long request, void* argument) {
        return ::ioctl(fd, request, argument) == 0 ? 0 : errno;
    };
    system.readFile = [](const QString& path) -> std::optional<QByteArray> {
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return std::nullopt;
        }
        char buffer[32];
        // One read of at most 32 bytes: enough for a number and its newline, while a longer file
        // would be cut off.
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (count < 0) {
            return std::nullopt;
        }
        return QByteArray(buffer, int(count));
    };
    system.writeFile = [](const QString& path, const QByteArray& content) {
        const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        // sysfs reports a refused value on the write itself.
        const bool taken =
            ::write(fd, content.constData(), size_t(content.size())) == ssize_t(content.size());
        return ::close(fd) == 0 && taken;
    };
    return system;
}

namespace {
// Whether the driver took the request or already had it.
bool askDriver(int fd, const System& system, bool* serialDriver) {
    serial_struct serial{};
    const int error = system.ioctl(fd, TIOCGSERIAL, &serial);
    *serialDriver = error != ENOTTY && error != EINVAL;
    if (error != 0) {
        return false;
    }
    if (serial.flags & ASYNC_LOW_LATENCY) {
        return true;
    }
    serial.flags |= ASYNC_LOW_LATENCY;
    return system.ioctl(fd, TIOCSSERIAL, &serial) == 0;
}
}  // namespace

Outcome ask(int fd, const QString& ttyName, const System& system) {
    Outcome outcome;
    // Drivers that take the flag use 1 ms without changing what latency_timer reads, so the
    // timer is looked at only when the request went unheard.
    outcome.granted = askDriver(fd, system, &outcome.serialDriver);
    if (outcome.granted || !outcome.serialDriver) {
        return outcome;
    }
    const QString path = latencyTimerPath(ttyName);
    const std::optional<QByteArray> timer = system.readFile(path);
    if (!timer) {
        return outcome;  // no adapter timer holds the bytes
    }
    bool isNumber = false;
    const int milliseconds = timer->trimmed().toInt(&isNumber);
    if (isNumber) {
        outcome.timerMs = milliseconds;
    }
    // A timer of 0 or 1 ms needs no change. Text that is no number leaves timerMs unset and is not
    // overwritten.
    if (!isNumber || milliseconds <= 1) {
        return outcome;
    }
    // With a timer of 16, a write that succeeds reports 1 and no warning; one that fails leaves
    // timerMs at 16 and puts 16 in the warning.
    if (system.writeFile(path, QByteArrayLiteral("1"))) {
        outcome.timerMs = 1;
        return outcome;
    }
    outcome.warning =
        QStringLiteral(
            "The serial adapter %1 holds received bytes for %2 ms before passing them on, "
            "and its driver refused low-latency mode: an upgrade may take up to twice as "
            "long. The udev rule in the README's \"Troubleshooting\" section sets 1 ms for "
            "good; for now: echo 1 | sudo tee %3")
            .arg(ttyName)
            .arg(milliseconds)
            .arg(path);
    return outcome;
}

QString request(int fd, const QString& ttyName, const System& system) {
    return ask(fd, ttyName, system).warning;
}

}  // namespace low_latency

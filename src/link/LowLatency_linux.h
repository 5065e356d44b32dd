#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

// USB serial adapters hold received bytes for their latency timer (16 ms on common chips)
// before passing them on, and every acknowledgement of an upgrade waits that out. Their drivers
// drop the timer to 1 ms when the port asks for low latency. This is Linux's way; on Windows the
// timer is a setting of the driver, which the tool can only name (WinComm.h).
namespace low_latency {

// The system calls the request makes, so that tests can play any driver.
struct System {
    // ioctl(2): 0, or the errno of the failed call.
    std::function<int(int fd, unsigned long request, void* argument)> ioctl;
    // The content of a file, or nothing when it cannot be read.
    std::function<std::optional<QByteArray>(const QString& path)> readFile;
    // Whether the content was taken.
    std::function<bool(const QString& path, const QByteArray& content)> writeFile;
};

System realSystem();

// The sysfs file of the adapter behind the terminal device `ttyName` (ttyUSB0).
QString latencyTimerPath(const QString& ttyName);

// What the request came to, for a diagnosis of the port.
struct Outcome {
    bool serialDriver = false;   // a serial driver that knows the request
    bool granted = false;        // it took it, or had it already
    std::optional<int> timerMs;  // the adapter's latency timer, read when the request went unheard
    QString warning;             // as request() returns it
};
Outcome ask(int fd, const QString& ttyName, const System& system);

// Asks the driver of the open descriptor for low latency. Returns the warning for the operator
// when the adapter keeps a timer above 1 ms that the tool cannot lower, and nothing otherwise:
// a terminal that is no serial driver (a pseudo-terminal) or has no such timer never warns.
QString request(int fd, const QString& ttyName, const System& system);

}  // namespace low_latency

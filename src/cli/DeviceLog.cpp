/*
 * Derives a command-line run's device, log path and recovery path, naming both files after the
 * device. The device is settled first because the tag made from it goes into both names.
 */
#include "cli/DeviceLog.h"

#include <QDir>
#include <QFileInfo>

#include "link/DiagnosticLog.h"
#include "link/PortMap.h"

namespace {
// "/dev/ttyUSB0" is "ttyUSB0" in a file name, "\\.\COM12" is "COM12"; every character that a
// file name may not carry everywhere becomes "-".
QString deviceTag(const QString& device) {
    QString name = device;
    // Only a leading prefix is dropped; separators further in turn into dashes below, so
    // "/dev/serial/by-id/x" gives "serial-by-id-x".
    for (const QLatin1String prefix : {QLatin1String("/dev/"), QLatin1String("\\\\.\\")}) {
        if (name.startsWith(prefix)) {
            name.remove(0, prefix.size());
        }
    }
    for (QChar& c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                           c == QLatin1Char('.') || c == QLatin1Char('_');
        c = plain ? c : QLatin1Char('-');
    }
    return name;
}
}  // namespace

QString deviceLogName(const QString& device) {
    return QStringLiteral("LogFile-%1.txt").arg(deviceTag(device));
}

QString deviceRecoveryName(const QString& device) {
    return QStringLiteral("ConfigRecovery-%1.txt").arg(deviceTag(device));
}

QString deviceLogPath(const QString& device) {
    return QFileInfo(DiagnosticLog::defaultPath()).dir().filePath(deviceLogName(device));
}

Session commandLineSession(const QString& device, const QString& logOption) {
    Session session;
    session.device = device.isEmpty() ? PortMap().deviceFor(1) : device;
    session.logPath = logOption.isEmpty() ? deviceLogPath(session.device) : logOption;
    // The directory comes from the log path just chosen, so a log given as /tmp/run.txt puts the
    // recovery file of ttyUSB0 at /tmp/ConfigRecovery-ttyUSB0.txt.
    session.recoveryPath =
        QFileInfo(session.logPath).dir().filePath(deviceRecoveryName(session.device));
    return session;
}

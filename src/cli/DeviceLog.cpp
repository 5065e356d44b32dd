#include "cli/DeviceLog.h"

#include <QDir>
#include <QFileInfo>

#include "link/DiagnosticLog.h"

QString deviceLogName(const QString& device) {
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/"))) {
        name.remove(0, 5);
    }
    for (QChar& c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                           c == QLatin1Char('.') || c == QLatin1Char('_');
        c = plain ? c : QLatin1Char('-');
    }
    return QStringLiteral("LogFile-%1.txt").arg(name);
}

QString deviceLogPath(const QString& device) {
    return QFileInfo(DiagnosticLog::defaultPath()).dir().filePath(deviceLogName(device));
}

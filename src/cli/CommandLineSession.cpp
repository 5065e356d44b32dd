/*
 * Works out which device a command-line run talks to and which log file it writes, settling the
 * device first because the default log's name is built from it, in the default log's directory.
 */
#include "cli/CommandLineSession.h"

#include <QDir>
#include <QFileInfo>

#include "link/DiagnosticLog.h"
#include "link/PortMap.h"

QString deviceLogName(const QString& device) {
    return QStringLiteral("LogFile-%1.txt").arg(PortMap::fileTag(device));
}

QString deviceLogPath(const QString& device) {
    return QFileInfo(DiagnosticLog::defaultPath()).dir().filePath(deviceLogName(device));
}

Session commandLineSession(const QString& device, const QString& logOption) {
    Session session;
    session.device = device.isEmpty() ? PortMap().deviceFor(1) : device;
    session.logPath = logOption.isEmpty() ? deviceLogPath(session.device) : logOption;
    return session;
}

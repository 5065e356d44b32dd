#include "SimRig.h"

#include <QFile>

SimRig::SimRig()
    : log(folder.filePath(QStringLiteral("LogFile.txt"))),
      link(port, clock, log, [this] { eventTimes.push_back(clock.now()); },
           [this](const QString& text) { panel.warn(text); }) {
    port.open();
    log.startNew();
}

QByteArray SimRig::logBytes() const {
    QFile file(log.path());
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QStringList SimRig::logLines() const {
    QStringList lines = QString::fromLatin1(logBytes()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    if (!lines.isEmpty()) {
        lines.removeFirst();
    }
    for (QString& line : lines) {
        if (line.size() >= 2 && line.startsWith(QLatin1Char('"'))) {
            line = line.mid(1, line.size() - 2);
        }
    }
    return lines;
}

QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text)); }

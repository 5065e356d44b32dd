/*
 * Wires a link to a port, a clock, a log and a warning panel for in-process tests, and builds the
 * frame lists that such tests expect.
 */
#include "SimRig.h"

#include <QFile>

// The callbacks capture this, so the rig must stay where it was built.
SimRig::SimRig()
    : log(folder.filePath(QStringLiteral("LogFile.txt"))),
      link(
          port, clock, log, [this] { eventTimes.push_back(clock.now()); },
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
    // The split leaves an empty piece after the final line end, which goes, as does the first
    // line: head, "a", b comes back as a, b.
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

QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

// Each address is asked twice in a row, so the ten addresses of blockReadBack() give twenty
// frames.
std::vector<QByteArray> confirmedReads(std::initializer_list<std::uint32_t> addresses) {
    std::vector<QByteArray> frames;
    for (std::uint32_t address : addresses) {
        frames.push_back(rtu::readWordFrame(address));
        frames.push_back(rtu::readWordFrame(address));
    }
    return frames;
}

std::vector<QByteArray> blockReadBack() {
    return confirmedReads(
        {0x5FF0, 0x5FF2, 0x5FF4, 0x5FE0, 0x5FE2, 0x5FE4, 0x5FE6, 0x5FE8, 0x5FEA, 0x5FF6});
}

// The left list is taken by value, so the caller's own list stays as it was.
std::vector<QByteArray> operator+(std::vector<QByteArray> frames,
                                  const std::vector<QByteArray>& tail) {
    frames.insert(frames.end(), tail.begin(), tail.end());
    return frames;
}

/*
 * Gathers the simulated RTU, its port, the virtual clock and a logged session into one fixture,
 * and supplies the frames tests expect the tool to send. The constructor leaves the port open and
 * the log started, so a test can run operations at once and then read the log back from disk.
 * Expected frames come from literal hex, so an error in the program's own frame building cannot
 * hide in them.
 */
#include "testsupport/SimRig.h"

#include <gtest/gtest.h>

#include <QFile>
#include <map>

// The session uses the folder, port, clock and events, so the header must declare those before it.
// The lambda keeps `this`, which ties the session to this rig's address.
SimRig::SimRig()
    : session(port, clock, folder.filePath(QStringLiteral("LogFile.txt")),
              [this](const QString& text) { events.warn(text); }),
      link(session.link()),
      log(session.log()) {
    port.open();
    session.startLog();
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
    // An empty log splits into one empty string, already removed above, so the header can only be
    // dropped after a second check.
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

Job jobOf(Job::Work work, history::Operation operation) {
    Job job;
    job.operation = operation;
    job.work = std::move(work);
    return job;
}

QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

QByteArray frameAround(const char* head, const QByteArray& data, const char* checksum) {
    return hex(head) + data + hex(checksum);
}

// For 0x003FFC the sum is 03 + 06 + 00 + 3F + FC = 0x144, which leaves 44. An unlisted address
// fails the test without stopping it and gives an empty frame.
QByteArray readFrame(std::uint32_t address) {
    // 02 03 06, the address in three bytes, then (03 + 06 + the address bytes) mod 256.
    static const std::map<std::uint32_t, const char*> kFrames{
        {0x003FFC, "020306003FFC44"}, {0x003FFE, "020306003FFE46"}, {0x005FE0, "020306005FE048"},
        {0x005FE2, "020306005FE24A"}, {0x005FE4, "020306005FE44C"}, {0x005FE6, "020306005FE64E"},
        {0x005FE8, "020306005FE850"}, {0x005FEA, "020306005FEA52"}, {0x005FF0, "020306005FF058"},
        {0x005FF2, "020306005FF25A"}, {0x005FF4, "020306005FF45C"}, {0x005FF6, "020306005FF65E"},
        {0x0203FE, "0203060203FE0C"}, {0x03FFFC, "02030603FFFC07"},
    };
    const auto frame = kFrames.find(address);
    if (frame == kFrames.end()) {
        ADD_FAILURE() << "no read frame written out for address " << std::hex << address;
        return {};
    }
    return hex(frame->second);
}

std::vector<QByteArray> confirmedReads(std::initializer_list<std::uint32_t> addresses) {
    std::vector<QByteArray> frames;
    for (std::uint32_t address : addresses) {
        frames.push_back(readFrame(address));
        frames.push_back(readFrame(address));
    }
    return frames;
}

// Ten addresses give twenty frames. 0x5FF6 comes last, out of numeric order, and a comparison of
// whole vectors checks that order too.
std::vector<QByteArray> blockReadBack() {
    return confirmedReads(
        {0x5FF0, 0x5FF2, 0x5FF4, 0x5FE0, 0x5FE2, 0x5FE4, 0x5FE6, 0x5FE8, 0x5FEA, 0x5FF6});
}

std::vector<QByteArray> operator+(std::vector<QByteArray> frames,
                                  const std::vector<QByteArray>& tail) {
    frames.insert(frames.end(), tail.begin(), tail.end());
    return frames;
}

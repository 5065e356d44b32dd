/*
 * Builds the text of upgrade files piece by piece; the caller joins header, segment, data and end
 * records in that order and saves them with write().
 */
#include "testsupport/H86.h"

#include <QDir>
#include <QFile>

#include "image/UpgradeWriter.h"

namespace h86 {

QByteArray header(const char* version) {
    return QByteArray("BREVANTOR MAIN FIRMWARE ") + version + "\r\n";
}

QByteArray record(std::uint8_t type, std::uint16_t offset, const QByteArray& data) {
    return image::recordLine(type, offset, data);
}

// High byte first: 0x2000 becomes 20 00, and the offsets after it count from 0x20000.
QByteArray segment(std::uint16_t segmentValue) {
    QByteArray value;
    value.append(char(segmentValue >> 8));
    value.append(char(segmentValue & 0xFF));
    return record(0x02, 0, value);
}

QByteArray endOfFile() {
    return record(0x01, 0, {});
}

QByteArray dataRecords(const QByteArray& image, std::uint16_t offset, int size) {
    QByteArray lines;
    // The last record may be shorter: 10 bytes in steps of 8 give 8 and 2. A size of zero would
    // never end.
    for (int at = 0; at < image.size(); at += size) {
        lines += record(0x00, std::uint16_t(offset + at), image.mid(at, size));
    }
    return lines;
}

QString write(const QString& folder, const QString& name, const QByteArray& content) {
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
    return path;
}

}  // namespace h86

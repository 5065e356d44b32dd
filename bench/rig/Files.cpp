/*
 * Builds the upgrade files a run consumes and reads back the logs it leaves. The writer lays a
 * block out in 64 KiB segments and tallies records as it goes, so that expected exchange counts
 * can be had without parsing the file. On the log side, one reader checks the strict layout while
 * counting bytes, and the other only collects request and reply pairs for sending again. A log
 * that cannot be opened gives empty results, not an error.
 */
#include "rig/Files.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "testsupport/H86.h"

namespace {
constexpr std::uint16_t kFirstSegment = 0x1000;  // where kImageStart lies
constexpr int kSegmentBytes = 0x10000;

QByteArray bytesOfLine(const QByteArray& line) {
    QByteArray bytes;
    // Skips the five characters of the opening quote, the tx: or rx: mark and its space, and stops
    // before the closing quote.
    const QByteArray text = line.mid(5, line.lastIndexOf('"') - 5).trimmed();
    for (const QByteArray& token : text.split(' ')) {
        if (!token.isEmpty()) {
            bytes.append(char(token.toUInt(nullptr, 16)));
        }
    }
    return bytes;
}

}  // namespace

// Deterministic bytes that look like code: no long runs of erased flash.
QByteArray pseudoRandomBytes(int size, std::uint32_t seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    std::uint32_t x = seed;
    for (int i = 0; i < size; ++i) {
        // A state of zero would stay zero through all three steps, so the seed must not be 0.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

UpgradeFile writeUpgradeFile(const QString& path, const QByteArray& block, int recordSize,
                             int passes) {
    QByteArray text = h86::header("0140");
    UpgradeFile file;
    file.path = path;
    file.recordSize = recordSize;
    for (int pass = 0; pass < passes; ++pass) {
        for (int at = 0; at < block.size(); at += kSegmentBytes) {
            const QByteArray chunk = block.mid(at, kSegmentBytes);
            // Segment values count 16-byte units: the second chunk, at 0x10000, gets 0x1000 +
            // 0x1000 = 0x2000, which is address 0x020000.
            text += h86::segment(std::uint16_t(kFirstSegment + (at / kSegmentBytes) * 0x1000));
            text += h86::dataRecords(chunk, 0, recordSize);
            file.recordLines += 1 + int((chunk.size() + recordSize - 1) / recordSize);
            file.dataRecords += int((chunk.size() + recordSize - 1) / recordSize);
            file.segmentRecords.push_back(int((chunk.size() + recordSize - 1) / recordSize));
        }
        file.dataBytes += block.size();
    }
    text += h86::endOfFile();
    file.recordLines += 1;
    file.fileBytes = text.size();
    h86::write(QFileInfo(path).absolutePath(), QFileInfo(path).fileName(), text);
    return file;
}

LogFigures readLog(const QString& path) {
    LogFigures figures;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return figures;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    bool ok = !lines.isEmpty() && lines.first() == "\"Brevantor Debug File\"\r";
    int i = 1;
    // Each exchange takes three lines, tx, rx and a blank one; the first group that breaks the
    // pattern ends the count, and earlier groups stay counted.
    for (; ok && i + 2 < lines.size(); i += 3) {
        const QByteArray& tx = lines[i];
        const QByteArray& rx = lines[i + 1];
        ok = tx.startsWith("\"tx: ") && rx.startsWith("\"rx: ") && tx.endsWith(" \"\r") &&
             (rx == "\"rx: \"\r" || rx.endsWith(" \"\r")) && lines[i + 2] == "\r";
        if (ok) {
            ++figures.exchanges;
            // One space follows the colon and one follows each byte: "tx: 2 3 6 " has four spaces,
            // so three bytes.
            figures.txBytes += tx.count(' ') - 1;
            figures.rxBytes += rx.count(' ') - 1;
            if (tx.startsWith("\"tx: 2 3 6 ")) {
                ++figures.reads;
                figures.readBytes += tx.count(' ') - 1 + rx.count(' ') - 1;
            }
        }
    }
    // What is left is the empty string after the last CR LF.
    figures.wellFormed = ok && i == lines.size() - 1 && lines.last().isEmpty();
    return figures;
}

std::vector<Exchange> exchangesOf(const QString& logPath) {
    std::vector<Exchange> exchanges;
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return exchanges;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 1; i + 1 < lines.size(); ++i) {
        if (lines[i].startsWith("\"tx: ") && lines[i + 1].startsWith("\"rx: ")) {
            exchanges.push_back({bytesOfLine(lines[i]), int(bytesOfLine(lines[i + 1]).size())});
        }
    }
    return exchanges;
}

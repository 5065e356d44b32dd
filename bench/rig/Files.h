#pragma once

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "rig/Common.h"

// The files a run is made of: the upgrade files handed to the tools, and the diagnostic logs
// they leave, from which the exchanges and their wire time are counted.

// The upgrade writes its version bytes at rtu::kMainVersion, so the image stays clear of the
// top of the region: 128 KiB from 0x010000 lies in the two sectors the upgrade erases.
constexpr std::uint32_t kImageStart = 0x010000;

// Deterministic bytes that look like code: no long runs of erased flash.
QByteArray pseudoRandomBytes(int size, std::uint32_t seed);

struct UpgradeFile {
    QString path;
    int recordLines = 0;  // lines after the header
    int dataRecords = 0;
    int recordSize = 0;
    std::vector<int> segmentRecords;  // data records under each segment record
    // Write frames of data with --block-size blockSize (0: one a record); records follow one
    // another within a segment.
    int dataFrames(int blockSize) const {
        const int perFrame = blockSize > 0 ? std::max(1, blockSize / recordSize) : 1;
        int frames = 0;
        for (int records : segmentRecords) {
            frames += (records + perFrame - 1) / perFrame;
        }
        return frames;
    }
    qint64 dataBytes = 0;
    qint64 fileBytes = 0;
};

// `passes` copies of `block` written from 0x010000 on, recordSize data bytes per line.
UpgradeFile writeUpgradeFile(const QString& path, const QByteArray& block, int recordSize,
                             int passes);

struct LogFigures {
    int exchanges = 0;
    // Read-word exchanges: in an upgrade, those that identify the RTU for the service history.
    int reads = 0;
    qint64 readBytes = 0;
    qint64 txBytes = 0;
    qint64 rxBytes = 0;
    bool wellFormed = false;
    double wireSeconds() const { return double(txBytes + rxBytes) * kBitsPerByte / kBaud; }
};

// Counts the exchanges and their bytes from the log's tx and rx lines.
LogFigures readLog(const QString& path);

struct Exchange {
    QByteArray request;
    int replyLength = 0;
};

// The exchanges a log records, to be sent again exactly as the tool sent them.
std::vector<Exchange> exchangesOf(const QString& logPath);

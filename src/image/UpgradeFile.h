#pragma once

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>

#include "rtu/MemoryMap.h"

// The "*.h86" upgrade file: a header line with the signature and the firmware version, then
// Intel HEX-86 record lines. The whole file is read and checked here before the upgrade sends
// anything, so a file that cannot be read never leaves an RTU erased, and a file that would
// write outside the erased firmware sectors, write a byte twice or carry a corrupted record
// never reaches the RTU.
namespace image {

inline constexpr char kSignature[] = "BREVANTOR";
// Record types (TT) of Intel HEX-86.
inline constexpr std::uint8_t kDataType = 0x00;
inline constexpr std::uint8_t kEndOfFileType = 0x01;
inline constexpr std::uint8_t kSegmentType = 0x02;
inline constexpr std::uint8_t kStartSegmentType = 0x03;

struct Record {
    enum class Kind { Data, Segment, EndOfFile };
    Kind kind;
    int line;  // 1-based line number in the file (header is line 1)
    std::uint8_t type;
    std::uint8_t offsetHigh, offsetLow;
    std::uint8_t upperAddress;  // Segment: the value of the first segment digit (0..15)
    QByteArray data;            // Data: the LL data bytes
    // Data: the RTU address of the first byte, from the upper address byte in force, which is 0
    // before the first segment record of every reading.
    std::uint32_t address;
};

// One Record per line after the header.
struct UpgradeImage {
    std::uint8_t version1 = 0, version2 = 0;
    std::vector<Record> records;
};

enum class ParseStatus { Ok, WrongSignature, Invalid };

// What reading a file gave: image is filled only when status is Ok; line is 0 when the problem is
// not on one line.
struct ParsedFile {
    ParseStatus status = ParseStatus::Invalid;
    UpgradeImage image;
    int line = 0;
    QString problem;
};

inline constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;
// A write frame's length byte is LL + 3 and cannot pass 255.
inline constexpr int kMaxDataBytes = rtu::kMaxWriteData;

// "01.40": a version word as the readout shows it, first byte first.
QString versionText(std::uint8_t first, std::uint8_t second);

bool hasSignature(const QByteArray& headerLine);
// The version the header line of `content` names, "01.40"; empty when it names none.
QString headerVersion(const QByteArray& content);
ParsedFile parseUpgradeText(const QByteArray& content);

// An upgrade file read once. Its hash, its version, its approval and every frame come from these
// bytes and never from the path again: a file swapped after it was judged must not be sent.
struct LoadedFile {
    QString path;       // as it was named
    bool read = false;  // whether its bytes were read; parsed.problem says why not
    QByteArray content;
    QString sha256;   // of content, lower-case hexadecimal
    QString version;  // the header's, "01.40"; empty when it names none
    ParsedFile parsed;
};
// Reads only a regular file of at most kMaxFileSize bytes; never waits on a pipe.
LoadedFile loadUpgradeFile(const QString& path);
ParsedFile readUpgradeFile(const QString& path);

}  // namespace image

/*
 * Turns the bytes of an upgrade file into checked records, or into the first problem found and the
 * line it is on. loadUpgradeFile reads the file once, up to a size cap, and takes the hash, the
 * version and the parse from that one buffer. parseUpgradeText checks the header, then passes each
 * further line through readRecord, which judges the line alone, and through Placement, which
 * carries the upper address byte and the map of written bytes from line to line. Lines must
 * therefore go through in file order, and the first failure ends the parse with an empty image.
 */
#include "image/UpgradeFile.h"

#include <algorithm>
#include <cstring>

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "files/RegularFile.h"
#include "rtu/HexText.h"
#include "rtu/MemoryMap.h"
#include "rtu/Values.h"

namespace image {
namespace {

constexpr qsizetype kVersionDigits = 4;

// Zero-based starts of the record fields; a record field is two characters wide.
constexpr qsizetype kCountAt = 1;
constexpr qsizetype kOffsetHighAt = 3;
constexpr qsizetype kOffsetLowAt = 5;
constexpr qsizetype kTypeAt = 7;
// Data byte i, counted from 0, starts at column 9 + 2 * i, so the checksum of a 16-byte record
// starts at column 41.
constexpr qsizetype kDataAt = 9;
constexpr qsizetype kByteWidth = 2;

// Walks the lines without copying them; LF or CR LF ends a line, and a final line end does not
// open another line.
class LineReader {
public:
    // Holds a view only: the bytes must outlive the reader and every line it hands out.
    explicit LineReader(QByteArrayView content) : m_content(content) {}

    bool atEnd() const { return m_pos >= m_content.size(); }

    bool next(QByteArrayView& line) {
        if (atEnd()) {
            return false;
        }
        const char* begin = m_content.data() + m_pos;
        const auto left = static_cast<std::size_t>(m_content.size() - m_pos);
        const auto* end = static_cast<const char*>(std::memchr(begin, '\n', left));
        // An unterminated last line is handed out whole, with a trailing CR if it has one;
        // readRecord accepts a CR after the checksum.
        if (end == nullptr) {
            line = QByteArrayView(begin, static_cast<qsizetype>(left));
            m_pos = m_content.size();
            return true;
        }
        line = QByteArrayView(begin, end - begin);
        // The position moves before the CR is dropped, while the size still counts it: "AB\r\n"
        // has a line size of 3 here and moves 4 characters on.
        m_pos += line.size() + 1;
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        return true;
    }

private:
    QByteArrayView m_content;
    qsizetype m_pos = 0;
};

// Gives -1 for a character that is no hexadecimal digit, so the sign has to be tested before the
// value is used.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Missing means that not even the first character of the field exists; a field that is merely cut
// short can still be Ok.
enum class FieldState { Ok, Missing, NotHex };

struct Field {
    FieldState state;
    std::uint8_t value;
};

// A field cut short by the end of the line is read from the characters that exist.
Field readField(QByteArrayView line, qsizetype start, qsizetype width) {
    if (start >= line.size()) {
        return {FieldState::Missing, 0};
    }
    // With width 2 and a lone "A" left on the line the result is Ok with 0x0A. A caller that needs
    // both digits has to check the line length itself, as readRecord does for the checksum.
    const qsizetype end = std::min(line.size(), start + width);
    unsigned value = 0;
    for (qsizetype i = start; i < end; ++i) {
        const int digit = hexValue(line[i]);
        if (digit < 0) {
            return {FieldState::NotHex, 0};
        }
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return {FieldState::Ok, static_cast<std::uint8_t>(value)};
}

QString atLine(int line, const QString& what) {
    return QStringLiteral("Line %1: %2").arg(line).arg(what);
}

// Meant for failed fields only: every state other than Missing is worded as not hexadecimal.
QString fieldProblem(int line, FieldState state, const QString& field) {
    return atLine(line, state == FieldState::Missing
                            ? QStringLiteral("the line ends before the record's %1.").arg(field)
                            : QStringLiteral("the record's %1 is not hexadecimal.").arg(field));
}

// File content may be binary; only printable ASCII goes into a message.
QString printable(QByteArrayView text) {
    QString shown;
    shown.reserve(text.size());
    for (const char c : text) {
        shown += (c >= ' ' && c <= '~') ? QChar::fromLatin1(c) : QLatin1Char('?');
    }
    return shown;
}

ParsedFile invalid(int line, const QString& problem) {
    ParsedFile result;
    result.status = ParseStatus::Invalid;
    result.line = line;
    result.problem = problem;
    return result;
}

// Compares the beginning of the line only, case included; the rest of the header is left to
// readVersion.
bool signatureOf(QByteArrayView headerLine) {
    return headerLine.startsWith(QByteArrayView(kSignature));
}

// The header has passed the signature, so it holds at least nine characters.
bool readVersion(QByteArrayView header, UpgradeImage& image, QString& problem) {
    // Cannot go negative: the bare nine-character signature gives 5, and its last four characters,
    // "NTOR", then fail as hexadecimal.
    const qsizetype start = header.size() - kVersionDigits;
    const Field first = readField(header, start, kByteWidth);
    const Field second = readField(header, start + kByteWidth, kByteWidth);
    if (first.state != FieldState::Ok || second.state != FieldState::Ok) {
        problem = atLine(1, QStringLiteral("the last four characters of the header line, \"%1\", "
                                           "are not the four hexadecimal digits of the version.")
                                .arg(printable(header.sliced(start))));
        return false;
    }
    // Set only once both halves are good, so a failure leaves the image's version untouched.
    image.version1 = first.value;
    image.version2 = second.value;
    return true;
}

// Decodes one line and checks it without knowledge of the others. On false the record may be half
// filled and must be dropped. The address stays 0 until Placement works it out, since it depends
// on earlier segment records.
bool readRecord(QByteArrayView line, int number, Record& record, QString& problem) {
    if (line.isEmpty()) {
        problem = atLine(number, QStringLiteral("the line is empty where a record is expected."));
        return false;
    }
    std::uint8_t count = 0;
    struct Place {
        qsizetype at;
        const char* name;
        std::uint8_t* target;
    };
    // The fields are read from left to right, so the message names the leftmost bad one.
    const Place places[] = {
        {kCountAt, "byte count", &count},
        {kOffsetHighAt, "offset high byte", &record.offsetHigh},
        {kOffsetLowAt, "offset low byte", &record.offsetLow},
        {kTypeAt, "type", &record.type},
    };
    for (const Place& place : places) {
        const Field field = readField(line, place.at, kByteWidth);
        if (field.state != FieldState::Ok) {
            problem = fieldProblem(number, field.state, QLatin1String(place.name));
            return false;
        }
        *place.target = field.value;
    }
    record.line = number;
    record.upperAddress = 0;
    record.address = 0;

    // In ":020000021000EC" the character at column 9 is "1", so the upper address byte becomes 1.
    // The record's two data bytes are still read below for the checksum.
    if (record.type == kSegmentType) {
        // Only the first segment digit counts: segment N000 is the upper address byte N.
        const Field digit = readField(line, kDataAt, 1);
        if (digit.state != FieldState::Ok) {
            problem = fieldProblem(number, digit.state, QStringLiteral("segment address"));
            return false;
        }
        record.kind = Record::Kind::Segment;
        record.upperAddress = digit.value;
    } else {
        // Every type other than 01 and 02 counts as data, type 03 included; startSegmentNote
        // explains this when such a record fails its placement.
        record.kind = record.type == kEndOfFileType ? Record::Kind::EndOfFile : Record::Kind::Data;
    }

    // Every record's bytes are read, whatever its type, for its checksum.
    QByteArray data(count, Qt::Uninitialized);
    // The checksum covers the count, both offset bytes and the type as well as the data.
    unsigned sum = unsigned(count) + record.offsetHigh + record.offsetLow + record.type;
    for (int i = 0; i < count; ++i) {
        const Field byte = readField(line, kDataAt + i * kByteWidth, kByteWidth);
        if (byte.state != FieldState::Ok) {
            problem = fieldProblem(number, byte.state, QStringLiteral("data byte %1").arg(i + 1));
            return false;
        }
        data[i] = static_cast<char>(byte.value);
        sum += byte.value;
    }
    // Only data records keep their bytes and are held to the write limit; the bytes of segment and
    // end-of-file records serve the checksum alone.
    if (record.kind == Record::Kind::Data) {
        if (count > kMaxDataBytes) {
            problem = atLine(number, QStringLiteral("the record holds %1 data bytes, more than the "
                                                    "%2 that fit in one write to the RTU.")
                                         .arg(count)
                                         .arg(kMaxDataBytes));
            return false;
        }
        record.data = data;
    }

    const qsizetype checksumAt = kDataAt + qsizetype(count) * kByteWidth;
    const Field checksum = readField(line, checksumAt, kByteWidth);
    if (checksum.state == FieldState::NotHex) {
        problem = fieldProblem(number, checksum.state, QStringLiteral("checksum"));
        return false;
    }
    // readField takes a single digit as a whole field, so a checksum cut to one character is
    // caught here by length. This also guarantees that the slice taken further down starts within
    // the line.
    if (line.size() < checksumAt + kByteWidth) {
        problem = fieldProblem(number, FieldState::Missing, QStringLiteral("checksum"));
        return false;
    }
    // The checksum brings the sum of all bytes to 0 modulo 256: a sum of 0x14 calls for 0xEC. When
    // the low byte of the sum is 0, the cast turns 0x100 into 0.
    const auto wanted = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    if (checksum.value != wanted) {
        problem = atLine(number, QStringLiteral("the record's checksum is %1 where its bytes call "
                                                "for %2: the record is corrupted.")
                                     .arg(hex::byte(checksum.value), hex::byte(wanted)));
        return false;
    }
    // What follows a checksum could only be a record whose byte count was misread.
    for (const char c : line.sliced(checksumAt + kByteWidth)) {
        if (c != ' ' && c != '\t' && c != '\r') {
            problem = atLine(number, QStringLiteral("the line goes on after the record's "
                                                    "checksum."));
            return false;
        }
    }
    return true;
}

// An empty record has no last byte, and first + size - 1 would name the address before it, so it
// gets its own wording.
QString span(std::uint32_t first, qsizetype size) {
    return size == 0 ? QStringLiteral("is addressed to %1").arg(hex::address(first))
                     : QStringLiteral("writes %1 to %2")
                           .arg(hex::address(first), hex::address(first + std::uint32_t(size) - 1));
}

// Empty for every other type, so that callers can append it to a message without a test.
QString startSegmentNote(const Record& record) {
    return record.type == kStartSegmentType
               ? QStringLiteral(
                     " Line %1 is a start-address record (type 03), which is sent as "
                     "data.")
                     .arg(record.line)
               : QString();
}

// Follows the upper address byte as the upgrade does and places every data record: it must lie
// in the region an upgrade erases, and flash takes each byte only once after an erase.
class Placement {
public:
    // Call once per record, in file order, with `earlier` holding just the records before this
    // one. A segment record changes the upper byte for the data records after it; an end-of-file
    // record changes nothing.
    bool place(Record& record, const std::vector<Record>& earlier, QString& problem) {
        if (record.kind == Record::Kind::Segment) {
            m_upper = record.upperAddress;
            return true;
        }
        if (record.kind != Record::Kind::Data) {
            return true;
        }
        // Upper byte 1 with offset bytes 0x80 and 0x00 gives 0x18000.
        record.address =
            (m_upper << 16) | (std::uint32_t(record.offsetHigh) << 8) | record.offsetLow;
        const auto size = record.data.size();
        // An empty record is treated as one byte long, so its own address is still checked against
        // the region; without the max, `last` would fall one short of the address.
        const std::uint32_t last = record.address + std::uint32_t(std::max<qsizetype>(size, 1)) - 1;
        if (record.address < rtu::kUpgradeRegionFirst || last > rtu::kUpgradeRegionLast) {
            problem = atLine(
                record.line,
                QStringLiteral("the record %1, outside %2 to %3, the part of the "
                               "RTU's flash an upgrade file may write.")
                        .arg(span(record.address, size), hex::address(rtu::kUpgradeRegionFirst),
                             hex::address(rtu::kUpgradeRegionLast)) +
                    startSegmentNote(record));
            return false;
        }
        // Runs only after the region check, which keeps the bit index of setWritten inside the
        // map. Marks made before a failure stay set, which does no harm because the parse ends
        // there.
        for (std::uint32_t address = record.address; address < record.address + std::uint32_t(size);
             ++address) {
            if (!setWritten(address)) {
                problem = twice(record, address, earlier);
                return false;
            }
        }
        return true;
    }

private:
    // Both bounds belong to the region, hence the + 1.
    static constexpr std::uint32_t kRegionBytes =
        rtu::kUpgradeRegionLast - rtu::kUpgradeRegionFirst + 1;

    // False when the byte was written already.
    bool setWritten(std::uint32_t address) {
        // One bit stands for one byte of the region: the byte 70 past its start is bit 6 of word
        // 1.
        const std::uint32_t bit = address - rtu::kUpgradeRegionFirst;
        std::uint64_t& word = m_written[bit / 64];
        const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
        const bool was = (word & mask) != 0;
        word |= mask;
        return !was;
    }

    static QString twice(const Record& record, std::uint32_t address,
                         const std::vector<Record>& earlier) {
        // Finds the line to name in the message by a plain search, which runs only once a clash is
        // certain. A 16-byte record at A matches A to A + 15.
        const auto first = std::find_if(earlier.begin(), earlier.end(), [&](const Record& r) {
            return r.kind == Record::Kind::Data && address >= r.address &&
                   address - r.address < std::uint32_t(r.data.size());
        });
        // The bit map holds only bytes of earlier records, so one of them writes the address.
        const QString where = first == earlier.end() ? QStringLiteral("an earlier line")
                                                     : QStringLiteral("line %1").arg(first->line);
        // Either record may be of type 03, so the note is added for each of them that is.
        return atLine(
            record.line,
            QStringLiteral("the record %1, and %2 writes %3 already: flash cannot be "
                           "written twice without an erase.")
                    .arg(span(record.address, record.data.size()), where, hex::address(address)) +
                (first == earlier.end() ? QString() : startSegmentNote(*first)) +
                startSegmentNote(record));
    }

    std::uint32_t m_upper = 0;
    // The extra word covers a region size that is not a multiple of 64.
    std::vector<std::uint64_t> m_written = std::vector<std::uint64_t>(kRegionBytes / 64 + 1);
};

// Reads at most kMaxFileSize + 1 bytes, into a buffer sized by the file rather than by the cap.
// The size is only a first guess: a file may grow, and devices report none.
bool readCapped(QFile& file, qint64 sizeHint, QByteArray& content) {
    // The extra byte leaves room to notice the end of the file without growing: 100 bytes go into
    // a buffer of 101, and the next read returns 0. It also gives a file that reports size 0 a
    // buffer to start with.
    content.resize(std::min(sizeHint, kMaxFileSize) + 1);
    qint64 got = 0;
    for (;;) {
        if (got == content.size()) {
            // A full buffer of this size means the file is over the cap. That still returns true,
            // and the caller has to compare the size with kMaxFileSize.
            if (content.size() > kMaxFileSize) {
                break;
            }
            content.resize(std::min(content.size() * 2, kMaxFileSize + 1));
        }
        const qint64 n = file.read(content.data() + got, content.size() - got);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    // Cuts off the unread tail, which would otherwise be hashed and parsed as if it came from the
    // file.
    content.resize(got);
    return true;
}

}  // namespace

QString versionText(std::uint8_t first, std::uint8_t second) {
    return rtu::versionText({first, second});
}

bool hasSignature(const QByteArray& headerLine) {
    return signatureOf(headerLine);
}

// Looks at the header alone, so it can name a version for a file whose records are faulty. The
// signature test comes first because readVersion relies on the length it guarantees.
QString headerVersion(const QByteArray& content) {
    LineReader lines(content);
    QByteArrayView header;
    UpgradeImage image;
    QString problem;
    if (!lines.next(header) || !signatureOf(header) || !readVersion(header, image, problem)) {
        return {};
    }
    return versionText(image.version1, image.version2);
}

ParsedFile parseUpgradeText(const QByteArray& content) {
    LineReader lines(content);
    QByteArrayView header;
    // Fails only for content of no bytes at all; a file holding a lone line end has an empty
    // header and is reported as a wrong signature.
    if (!lines.next(header)) {
        return invalid(0, QStringLiteral("The file is empty: it has no header line."));
    }
    if (!signatureOf(header)) {
        ParsedFile result;
        result.status = ParseStatus::WrongSignature;
        result.line = 1;
        result.problem = atLine(1, QStringLiteral("the file does not begin with the signature "
                                                  "\"%1\"; it is not an upgrade file.")
                                       .arg(QLatin1String(kSignature)));
        return result;
    }
    // Tested before the version is read, so a file of only a header line gets this message even
    // when its version digits are bad.
    if (lines.atEnd()) {
        return invalid(0, QStringLiteral("The file holds no record line after its header line."));
    }

    ParsedFile result;
    QString problem;
    if (!readVersion(header, result.image, problem)) {
        return invalid(1, problem);
    }
    // Bounded: a file of empty lines must not reserve memory for records it never yields.
    constexpr std::size_t kReserveAtMost = 1 << 16;
    // The number of line ends plus one is never below the number of records, so up to the limit
    // the vector does not reallocate while it fills.
    result.image.records.reserve(
        std::min(static_cast<std::size_t>(content.count('\n')) + 1, kReserveAtMost));
    QByteArrayView text;
    int number = 1;
    Placement placement;
    while (lines.next(text)) {
        ++number;
        Record record{};
        // readRecord has to come first, as place works on the fields it fills in. The record joins
        // the list only afterwards, so it is never compared with itself.
        if (!readRecord(text, number, record, problem) ||
            !placement.place(record, result.image.records, problem)) {
            return invalid(number, problem);
        }
        result.image.records.push_back(std::move(record));
    }
    // The status starts as Invalid and becomes Ok only here, after every line has passed.
    result.status = ParseStatus::Ok;
    return result;
}

// Each early return leaves `read` false and sets only the path and the parse result, whose problem
// text says what went wrong.
LoadedFile loadUpgradeFile(const QString& path) {
    LoadedFile loaded;
    loaded.path = path;
    if (path.isEmpty()) {
        loaded.parsed = invalid(0, QStringLiteral("No upgrade file is chosen."));
        return loaded;
    }
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (!info.exists()) {
        loaded.parsed =
            invalid(0, QStringLiteral("The upgrade file \"%1\" does not exist.").arg(shown));
        return loaded;
    }
    if (info.isDir()) {
        loaded.parsed =
            invalid(0, QStringLiteral("\"%1\" is a folder, not an upgrade file.").arg(shown));
        return loaded;
    }
    QFile file;
    QString problem;
    if (!files::openRegular(file, path, &problem)) {
        loaded.parsed =
            invalid(0, QStringLiteral("The upgrade file cannot be opened: %1").arg(problem));
        return loaded;
    }
    const QString tooLarge =
        QStringLiteral("The file \"%1\" is larger than %2 MiB; it is not an upgrade file.")
            .arg(shown)
            .arg(kMaxFileSize / (1024 * 1024));
    // The size of the file opened, not of whatever the name leads to by now.
    if (file.size() > kMaxFileSize) {
        loaded.parsed = invalid(0, tooLarge);
        return loaded;
    }
    QByteArray content;
    if (!readCapped(file, file.size(), content)) {
        loaded.parsed = invalid(0, QStringLiteral("The upgrade file \"%1\" cannot be read: %2")
                                       .arg(shown, file.errorString()));
        return loaded;
    }
    // Catches a file that grew after its size was taken or that reported too small a size:
    // readCapped then delivers one byte more than the cap.
    if (content.size() > kMaxFileSize) {
        loaded.parsed = invalid(0, tooLarge);
        return loaded;
    }
    // Says only that the bytes were obtained; the parse below may still reject them, so callers
    // need parsed.status as well.
    loaded.read = true;
    loaded.sha256 =
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    loaded.version = headerVersion(content);
    loaded.parsed = parseUpgradeText(content);
    // Moved last, after the hash, the version and the parse have used it. The records own their
    // data bytes, so none of them points into this buffer.
    loaded.content = std::move(content);
    return loaded;
}

ParsedFile readUpgradeFile(const QString& path) {
    return loadUpgradeFile(path).parsed;
}

}  // namespace image

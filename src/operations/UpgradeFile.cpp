/*
 * Turns the text of an upgrade file into version bytes and records, or into a status with a line
 * number and a message for the operator. readUpgradeFile refuses unsuitable paths, reads a bounded
 * amount and passes the bytes to parseUpgradeText, which takes signature and version from the
 * first line and one record from each later line. Parsing ends at the first problem, so a result
 * with status Ok holds a record for every line after the header. The parser works on views into
 * the content, which has to stay alive meanwhile.
 */
#include "operations/UpgradeFile.h"

#include <algorithm>
#include <cstring>

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace upgrade {
namespace {

constexpr QByteArrayView kSignature = "BREVANTOR";
constexpr qsizetype kVersionDigits = 4;

// Zero-based starts of the record fields; a record field is two characters wide.
constexpr qsizetype kCountAt = 1;
constexpr qsizetype kOffsetHighAt = 3;
constexpr qsizetype kOffsetLowAt = 5;
constexpr qsizetype kTypeAt = 7;
// In ":02010000AABB" the count is 02, the offset bytes are 01 and 00, the type is 00 and the data
// starts with AA at column 9. Column 0 belongs to no field.
constexpr qsizetype kDataAt = 9;
constexpr qsizetype kByteWidth = 2;

constexpr std::uint8_t kEndOfFileType = 0x01;
constexpr std::uint8_t kSegmentType = 0x02;

// Walks the lines without copying them; LF or CR LF ends a line, and a final line end does not
// open another line.
class LineReader {
public:
    explicit LineReader(QByteArrayView content) : m_content(content) {}

    bool atEnd() const { return m_pos >= m_content.size(); }

    // The returned line is a view into the content, not a copy. False means that no line was left,
    // and `line` is then untouched.
    bool next(QByteArrayView& line) {
        if (atEnd()) {
            return false;
        }
        const char* begin = m_content.data() + m_pos;
        const auto left = static_cast<std::size_t>(m_content.size() - m_pos);
        const auto* end = static_cast<const char*>(std::memchr(begin, '\n', left));
        // A last line without LF is handed out as it stands; a carriage return at its end stays in
        // it.
        if (end == nullptr) {
            line = QByteArrayView(begin, static_cast<qsizetype>(left));
            m_pos = m_content.size();
            return true;
        }
        line = QByteArrayView(begin, end - begin);
        // The position moves before the carriage return is cut off, because the line's size must
        // still count it: "ab\r\n" gives size 3 and a step of 4.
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

// Missing and NotHex are kept apart because the operator reads a different message for each.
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
    // With width 2, a line that ends after "A" yields 0x0A. Only a start at or past the end of the
    // line counts as Missing.
    const qsizetype end = std::min(line.size(), start + width);
    unsigned value = 0;
    for (qsizetype i = start; i < end; ++i) {
        const int digit = hexValue(line[i]);
        if (digit < 0) {
            return {FieldState::NotHex, 0};
        }
        value = value * 16 + static_cast<unsigned>(digit);
    }
    // Callers ask for two digits at most, so the value cannot exceed 255 and the cast loses
    // nothing.
    return {FieldState::Ok, static_cast<std::uint8_t>(value)};
}

// `what` goes in last, so a percent sign that came from the file is not taken for a placeholder.
QString atLine(int line, const QString& what) {
    return QStringLiteral("Line %1: %2").arg(line).arg(what);
}

// Only for a state other than Ok: whatever is not Missing is worded as not hexadecimal.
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

ReadResult invalid(int line, const QString& problem) {
    ReadResult result;
    result.status = ReadStatus::Invalid;
    result.line = line;
    result.problem = problem;
    return result;
}

bool signatureOf(QByteArrayView headerLine) {
    return headerLine.startsWith(kSignature);
}

// The header has passed the signature, so it holds at least nine characters.
bool readVersion(QByteArrayView header, Image& image, QString& problem) {
    // The digits are counted from the end of the line, so other text may stand between signature
    // and version. "BREVANTOR0A12" has 13 characters, start 9 and version bytes 0x0A and 0x12. The
    // bare signature gives start 5 and "NTOR", which is refused as not hexadecimal.
    const qsizetype start = header.size() - kVersionDigits;
    const Field first = readField(header, start, kByteWidth);
    const Field second = readField(header, start + kByteWidth, kByteWidth);
    if (first.state != FieldState::Ok || second.state != FieldState::Ok) {
        problem = atLine(1, QStringLiteral("the last four characters of the header line, \"%1\", "
                                           "are not the four hexadecimal digits of the version.")
                                .arg(printable(header.sliced(start))));
        return false;
    }
    image.version1 = first.value;
    image.version2 = second.value;
    return true;
}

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
    // The table follows the order of the columns, so the leftmost bad field is the one reported.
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

    if (record.type == kSegmentType) {
        // Only the first segment digit counts: segment N000 is the upper address byte N.
        const Field digit = readField(line, kDataAt, 1);
        if (digit.state != FieldState::Ok) {
            problem = fieldProblem(number, digit.state, QStringLiteral("segment address"));
            return false;
        }
        record.kind = Record::Kind::Segment;
        record.upperAddress = digit.value;
        return true;
    }
    // This record does not end the parse: the caller goes on, and lines after it must be valid
    // records too.
    if (record.type == kEndOfFileType) {
        record.kind = Record::Kind::EndOfFile;
        return true;
    }

    // Each type other than the two handled above is taken as data.
    record.kind = Record::Kind::Data;
    // The bytes may start uninitialized because the loop sets each of them, or the record is
    // dropped with a false result.
    record.data = QByteArray(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        // Byte i starts at column 9 + 2 * i, so the fourth byte (i = 3) starts at column 15.
        const Field byte = readField(line, kDataAt + i * kByteWidth, kByteWidth);
        if (byte.state != FieldState::Ok) {
            problem = fieldProblem(number, byte.state, QStringLiteral("data byte %1").arg(i + 1));
            return false;
        }
        record.data[i] = static_cast<char>(byte.value);
    }
    // Checked after the bytes, so a line too short for its count is reported for the missing byte
    // and not for the size.
    if (count > kMaxDataBytes) {
        problem = atLine(number, QStringLiteral("the record holds %1 data bytes, more than the %2 "
                                                "that fit in one write to the RTU.")
                                     .arg(count)
                                     .arg(kMaxDataBytes));
        return false;
    }
    return true;
}

// Reads at most kMaxFileSize + 1 bytes, into a buffer sized by the file rather than by the cap.
// The size is only a first guess: a file may grow, and devices report none.
bool readCapped(QFile& file, qint64 sizeHint, QByteArray& content) {
    // The extra byte lets a file of the reported size end without another allocation: for 100
    // bytes the buffer has 101, the first read can fill 100 and the next returns 0.
    content.resize(std::min(sizeHint, kMaxFileSize) + 1);
    qint64 got = 0;
    for (;;) {
        if (got == content.size()) {
            // A full buffer beyond the cap proves that the file is too large; the caller sees that
            // from the size of the content.
            if (content.size() > kMaxFileSize) {
                break;
            }
            // A reported size of 0 starts with one byte and grows to 2, 4, 8 and so on, up to one
            // byte past the cap.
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
    content.resize(got);
    return true;
}

}  // namespace

bool hasSignature(const QByteArray& headerLine) {
    return signatureOf(headerLine);
}

ReadResult parseUpgradeText(const QByteArray& content) {
    LineReader lines(content);
    QByteArrayView header;
    if (!lines.next(header)) {
        return invalid(0, QStringLiteral("The file is empty: it has no header line."));
    }
    if (!signatureOf(header)) {
        ReadResult result;
        result.status = ReadStatus::WrongSignature;
        result.line = 1;
        result.problem = atLine(1, QStringLiteral("the file does not begin with the signature "
                                                  "\"%1\"; it is not an upgrade file.")
                                       .arg(QLatin1String(kSignature)));
        // A wrong signature has a status of its own, so callers can tell a foreign file from a
        // damaged upgrade file.
        return result;
    }
    if (lines.atEnd()) {
        return invalid(0, QStringLiteral("The file holds no record line after its header line."));
    }

    ReadResult result;
    QString problem;
    if (!readVersion(header, result.image, problem)) {
        return invalid(1, problem);
    }
    // Bounded: a file of empty lines must not reserve memory for records it never yields.
    constexpr std::size_t kReserveAtMost = 1 << 16;
    // The reservation only saves reallocations; beyond 65536 records the vector grows as usual.
    result.image.records.reserve(
        std::min(static_cast<std::size_t>(content.count('\n')) + 1, kReserveAtMost));
    QByteArrayView text;
    int number = 1;
    while (lines.next(text)) {
        ++number;
        Record record{};
        if (!readRecord(text, number, record, problem)) {
            return invalid(number, problem);
        }
        result.image.records.push_back(std::move(record));
    }
    result.status = ReadStatus::Ok;
    return result;
}

ReadResult readUpgradeFile(const QString& path) {
    if (path.isEmpty()) {
        return invalid(0, QStringLiteral("No upgrade file is chosen."));
    }
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (!info.exists()) {
        return invalid(0, QStringLiteral("The upgrade file \"%1\" does not exist.").arg(shown));
    }
    if (info.isDir()) {
        return invalid(0, QStringLiteral("\"%1\" is a folder, not an upgrade file.").arg(shown));
    }
    const QString tooLarge =
        QStringLiteral("The file \"%1\" is larger than %2 MiB; it is not an upgrade file.")
            .arg(shown)
            .arg(kMaxFileSize / (1024 * 1024));
    if (info.size() > kMaxFileSize) {
        return invalid(0, tooLarge);
    }

    QFile file(path);
    // Opened without text mode, so the bytes arrive unchanged on each platform and LineReader
    // deals with CR LF itself.
    if (!file.open(QIODevice::ReadOnly)) {
        return invalid(0, QStringLiteral("The upgrade file \"%1\" cannot be opened: %2")
                              .arg(shown, file.errorString()));
    }
    QByteArray content;
    if (!readCapped(file, info.size(), content)) {
        return invalid(0, QStringLiteral("The upgrade file \"%1\" cannot be read: %2")
                              .arg(shown, file.errorString()));
    }
    // The earlier check relied on the reported size; this one catches a file that grew since or
    // reported too little.
    if (content.size() > kMaxFileSize) {
        return invalid(0, tooLarge);
    }
    return parseUpgradeText(content);
}

}  // namespace upgrade

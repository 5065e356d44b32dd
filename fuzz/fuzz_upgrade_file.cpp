// The upgrade-file reader on arbitrary bytes: it must never crash, and what it accepts must be
// sendable and must read back the same when written out again.

#include <cstdio>
#include <cstdlib>

#include "operations/UpgradeFile.h"

namespace {

using upgrade::ReadResult;
using upgrade::ReadStatus;
using upgrade::Record;

[[noreturn]] void broken(const char* what, const ReadResult& result) {
    std::fprintf(stderr, "%s (status %d, line %d: %s)\n", what, int(result.status), result.line,
                 qPrintable(result.problem));
    std::abort();
}

QByteArray hexByte(std::uint8_t byte) {
    return QByteArray(1, char(byte)).toHex().toUpper();
}

// Writes an accepted image back out in plain form; the segment digit stands for its upper
// address and the byte count is only meaningful for data records.
QByteArray rewrite(const upgrade::Image& image) {
    QByteArray text = "BREVANTOR " + hexByte(image.version1) + hexByte(image.version2) + "\n";
    for (const Record& record : image.records) {
        const QByteArray payload =
            record.kind == Record::Kind::Data ? record.data.toHex().toUpper()
            : record.kind == Record::Kind::Segment
                ? QByteArray::number(record.upperAddress, 16).toUpper() + "000"
                : QByteArray();
        text += ':' + hexByte(std::uint8_t(record.data.size())) + hexByte(record.offsetHigh) +
                hexByte(record.offsetLow) + hexByte(record.type) + payload + "00\n";
    }
    return text;
}

bool sameRecord(const Record& a, const Record& b) {
    return a.kind == b.kind && a.line == b.line && a.type == b.type &&
           a.offsetHigh == b.offsetHigh && a.offsetLow == b.offsetLow &&
           a.upperAddress == b.upperAddress && a.data == b.data;
}

void checkAccepted(const ReadResult& result) {
    const auto& records = result.image.records;
    if (result.line != 0 || !result.problem.isEmpty()) {
        broken("accepted with a problem", result);
    }
    if (records.empty()) {
        broken("accepted without records", result);
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& record = records[i];
        if (record.line != int(i) + 2) {
            broken("record line numbers out of step", result);
        }
        if (record.kind == Record::Kind::Data && record.data.size() > upgrade::kMaxDataBytes) {
            broken("data record too long for one write", result);
        }
        if (record.kind != Record::Kind::Data && !record.data.isEmpty()) {
            broken("data on a record that sends none", result);
        }
        if (record.kind == Record::Kind::Segment && record.upperAddress > 15) {
            broken("upper address above one digit", result);
        }
    }
    const ReadResult again = upgrade::parseUpgradeText(rewrite(result.image));
    if (again.status != ReadStatus::Ok || again.image.version1 != result.image.version1 ||
        again.image.version2 != result.image.version2 ||
        !std::equal(records.begin(), records.end(), again.image.records.begin(),
                    again.image.records.end(), sameRecord)) {
        broken("accepted image does not read back the same", again);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    const ReadResult result = upgrade::parseUpgradeText(content);
    const qsizetype headerEnd = content.indexOf('\n');
    const bool headerSigned =
        upgrade::hasSignature(headerEnd < 0 ? content : content.first(headerEnd));

    switch (result.status) {
        case ReadStatus::Ok:
            checkAccepted(result);
            break;
        case ReadStatus::WrongSignature:
            if (headerSigned || result.line != 1) {
                broken("signature refused wrongly", result);
            }
            break;
        case ReadStatus::Invalid:
            if (result.problem.isEmpty() || !result.image.records.empty()) {
                broken("refused without a reason, or with records", result);
            }
            if (result.line > 0 && result.line > content.count('\n') + 1) {
                broken("problem reported past the last line", result);
            }
            break;
    }
    if (result.status != ReadStatus::WrongSignature && !headerSigned && !content.isEmpty()) {
        broken("unsigned file not refused as such", result);
    }

    const ReadResult repeat = upgrade::parseUpgradeText(content);
    if (repeat.status != result.status || repeat.line != result.line ||
        repeat.problem != result.problem ||
        repeat.image.records.size() != result.image.records.size()) {
        broken("a second reading differs", repeat);
    }
    return 0;
}

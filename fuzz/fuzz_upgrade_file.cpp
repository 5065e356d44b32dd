// The upgrade-file reader on arbitrary bytes: it must never crash, and what it accepts must be
// sendable, stay inside the region an upgrade may write without writing a byte twice, and read
// back the same when written out again.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "image/UpgradeFile.h"
#include "rtu/MemoryMap.h"

namespace {

using image::ParsedFile;
using image::ParseStatus;
using image::Record;

// Prints the broken rule with the parser's own status, line and problem, then aborts, which the
// fuzzer takes as a crash and keeps the input for.
[[noreturn]] void broken(const char* what, const ParsedFile& result) {
    std::fprintf(stderr, "%s (status %d, line %d: %s)\n", what, int(result.status), result.line,
                 qPrintable(result.problem));
    std::abort();
}

QByteArray hexByte(std::uint8_t byte) {
    return QByteArray(1, char(byte)).toHex().toUpper();
}

// Writes an accepted image back out in plain form, with checksums; the segment digit stands for
// its upper address.
QByteArray rewrite(const image::UpgradeImage& image) {
    // The header ends in the two version bytes as four hex digits: 1 and 10 give 010A.
    QByteArray text = "BREVANTOR " + hexByte(image.version1) + hexByte(image.version2) + "\n";
    for (const Record& record : image.records) {
        // A Segment record holds no data of its own, so its two payload bytes are rebuilt: upper
        // address 3 becomes 30 00. The shifted digit fits one byte because checkAccepted refuses
        // values above 15 before it calls this.
        const QByteArray payload =
            record.kind == Record::Kind::Segment
                ? QByteArray(1, char(record.upperAddress << 4)) + QByteArray(1, '\0')
                : record.data;
        QByteArray bytes;
        bytes += char(payload.size());
        bytes += char(record.offsetHigh);
        bytes += char(record.offsetLow);
        bytes += char(record.type);
        bytes += payload;
        unsigned sum = 0;
        for (const char b : bytes) {
            sum += std::uint8_t(b);
        }
        // The checksum brings the byte sum to zero modulo 256: a sum of 0x1F0 gives 0x100 - 0xF0 =
        // 0x10. When the low byte is 0, the cast turns 0x100 into 00.
        text += ':' + bytes.toHex().toUpper() + hexByte(std::uint8_t(0x100 - (sum & 0xFF))) + "\n";
    }
    return text;
}

// Where the data records write, worked out afresh: within the upgrade region, never twice.
void checkPlacement(const ParsedFile& result) {
    // An upper address stays in force for the data records after it until the next Segment record;
    // before the first one it is 0.
    std::uint32_t upper = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    for (const Record& record : result.image.records) {
        if (record.kind == Record::Kind::Segment) {
            upper = record.upperAddress;
        }
        if (record.kind != Record::Kind::Data) {
            continue;
        }
        // Upper address 1 with offset bytes 20 and 10 gives 0x10000 + 0x2000 + 0x10 = 0x12010.
        const std::uint32_t address =
            (upper << 16) + (std::uint32_t(record.offsetHigh) << 8) + record.offsetLow;
        if (record.address != address) {
            broken("data record placed at the wrong address", result);
        }
        const auto size = std::uint32_t(record.data.size());
        // An empty record counts as one byte here, so its end does not fall before its start and
        // its address still has to lie in the region.
        if (address < rtu::kUpgradeRegionFirst ||
            address + std::max<std::uint32_t>(size, 1) - 1 > rtu::kUpgradeRegionLast) {
            broken("accepted a record outside the upgrade region", result);
        }
        if (size > 0) {
            spans.emplace_back(address, address + size - 1);
        }
    }
    std::sort(spans.begin(), spans.end());
    // Spans include their last byte: 0x100 to 0x10F clashes with a span starting at 0x10F, not
    // with one at 0x110. Comparing neighbours is enough after sorting, because the first clash
    // aborts and the previous span therefore ends highest so far.
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first <= spans[i - 1].second) {
            broken("accepted a byte written twice", result);
        }
    }
}

bool sameRecord(const Record& a, const Record& b) {
    return a.kind == b.kind && a.line == b.line && a.type == b.type &&
           a.offsetHigh == b.offsetHigh && a.offsetLow == b.offsetLow &&
           a.upperAddress == b.upperAddress && a.data == b.data &&
           (a.kind != Record::Kind::Data || a.address == b.address);
}

void checkAccepted(const ParsedFile& result) {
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
        if (record.kind == Record::Kind::Data && record.data.size() > image::kMaxDataBytes) {
            broken("data record too long for one write", result);
        }
        if (record.kind != Record::Kind::Data && !record.data.isEmpty()) {
            broken("data on a record that sends none", result);
        }
        if (record.kind == Record::Kind::Segment && record.upperAddress > 15) {
            broken("upper address above one digit", result);
        }
    }
    checkPlacement(result);
    const ParsedFile again = image::parseUpgradeText(rewrite(result.image));
    // A failed status ends the test before the records are compared, and std::equal with four
    // iterators also fails when the counts differ.
    if (again.status != ParseStatus::Ok || again.image.version1 != result.image.version1 ||
        again.image.version2 != result.image.version2 ||
        !std::equal(records.begin(), records.end(), again.image.records.begin(),
                    again.image.records.end(), sameRecord)) {
        broken("accepted image does not read back the same", again);
    }
}

}  // namespace

// Judges the parser's answer by its status and asks hasSignature separately, so that the two have
// to agree.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    const ParsedFile result = image::parseUpgradeText(content);
    const qsizetype headerEnd = content.indexOf('\n');
    const bool headerSigned =
        image::hasSignature(headerEnd < 0 ? content : content.first(headerEnd));

    switch (result.status) {
        case ParseStatus::Ok:
            checkAccepted(result);
            break;
        case ParseStatus::WrongSignature:
            if (headerSigned || result.line != 1) {
                broken("signature refused wrongly", result);
            }
            break;
        case ParseStatus::Invalid:
            if (result.problem.isEmpty() || !result.image.records.empty()) {
                broken("refused without a reason, or with records", result);
            }
            if (result.line > 0 && result.line > content.count('\n') + 1) {
                broken("problem reported past the last line", result);
            }
            break;
    }
    // Empty content is exempt: it may be refused with another status.
    if (result.status != ParseStatus::WrongSignature && !headerSigned && !content.isEmpty()) {
        broken("unsigned file not refused as such", result);
    }

    // Reading the same bytes again shows up state carried over from the first call. Of the
    // records, just the count is compared.
    const ParsedFile repeat = image::parseUpgradeText(content);
    if (repeat.status != result.status || repeat.line != result.line ||
        repeat.problem != result.problem ||
        repeat.image.records.size() != result.image.records.size()) {
        broken("a second reading differs", repeat);
    }
    return 0;
}

/*
 * Describes a parsed upgrade file without touching an RTU: its version, its record counts, the
 * addresses its data covers and the region sum to expect once it is written. The summary is
 * computed once, and the text and JSON forms both print from it, so a new fact belongs in the
 * summary first and then in both. A file that did not parse takes another path, with a problem
 * text and a JSON object of its own.
 */
#include "operations/FileSummary.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "image/RegionSum.h"
#include "operations/UpgradeFirmware.h"
#include "rtu/HexText.h"
#include "rtu/RtuProtocol.h"

namespace summary {

// Four hex digits hold every 16-bit sum.
QString sumText(std::uint16_t sum) {
    return QStringLiteral("0x") + hex::digits(sum, 4);
}

// Collects one span for each data record, then sorts and merges them into ranges. The records may
// therefore stand in the file in any address order.
FileSummary summarize(const image::UpgradeImage& file) {
    FileSummary summary;
    summary.version = image::versionText(file.version1, file.version2);
    // Counts records of every kind; the data records are counted apart below.
    summary.records = int(file.records.size());
    std::vector<Range> spans;
    for (const image::Record& record : file.records) {
        if (record.kind != image::Record::Kind::Data) {
            continue;
        }
        ++summary.dataRecords;
        summary.dataBytes += record.data.size();
        // Ranges include their last address, so 16 bytes at 0x1000 become 0x1000-0x100F. An empty
        // record has no last address: the sum would give 0x0FFF, before its start. It still counts
        // as a data record.
        if (!record.data.isEmpty()) {
            spans.push_back(
                {record.address, record.address + std::uint32_t(record.data.size()) - 1});
        }
    }
    // Sorted by first address, a span can only join the latest range or start a new one, so one
    // pass is enough.
    std::sort(spans.begin(), spans.end(),
              [](const Range& a, const Range& b) { return a.first < b.first; });
    for (const Range& span : spans) {
        // The + 1 joins ranges that touch as well as those that overlap. After 0x1000-0x100F, a
        // span from 0x1010 extends the range, while one from 0x1011 leaves a gap and starts
        // another.
        if (!summary.ranges.empty() && span.first <= summary.ranges.back().last + 1) {
            // The larger end is kept because a span can lie wholly inside the range before it, and
            // must not shorten it.
            summary.ranges.back().last = std::max(summary.ranges.back().last, span.last);
        } else {
            summary.ranges.push_back(span);
        }
        // Both ends of every span must lie in the region; one span outside makes the answer no,
        // and later spans cannot turn it back.
        summary.insideUpgradeRegion = summary.insideUpgradeRegion &&
                                      span.first >= rtu::kUpgradeRegionFirst &&
                                      span.last <= rtu::kUpgradeRegionLast;
    }
    summary.regionKilobytes = rtu::kRegionKilobytes;
    summary.expectedRegionSum =
        image::expectedRegionSum(image::writtenBytes(file), summary.regionKilobytes);
    return summary;
}

// One "label: value" line for each fact. A null approval leaves out its line.
QString text(const QString& path, const FileSummary& s, const approval::Verdict* approval) {
    QStringList ranges;
    for (const Range& range : s.ranges) {
        ranges << hex::address(range.first) + QLatin1Char('-') + hex::address(range.last);
    }
    const QString none = QStringLiteral("none");
    QString lines;
    const auto line = [&lines](const QString& label, const QString& value) {
        lines += label + QStringLiteral(": ") + value + QLatin1Char('\n');
    };
    line(QStringLiteral("File"), QDir::toNativeSeparators(path));
    // Fixed text, since a summary is made only from an image; a file with a problem is worded by
    // the functions at the end.
    line(QStringLiteral("Verdict"), QStringLiteral("sound"));
    line(QStringLiteral("Version"), s.version);
    line(QStringLiteral("Records"),
         QStringLiteral("%1 (%2 data)").arg(s.records).arg(s.dataRecords));
    line(QStringLiteral("Data bytes"), QString::number(s.dataBytes));
    line(QStringLiteral("Address ranges"),
         ranges.isEmpty() ? none : ranges.join(QStringLiteral(", ")));
    line(QStringLiteral("Lowest address"),
         s.ranges.empty() ? none : hex::address(s.ranges.front().first));
    // The ranges are sorted and do not overlap after merging, so the last one ends at the highest
    // address.
    line(QStringLiteral("Highest address"),
         s.ranges.empty() ? none : hex::address(s.ranges.back().last));
    line(QStringLiteral("Inside the upgrade region %1-%2")
             .arg(hex::address(rtu::kUpgradeRegionFirst), hex::address(rtu::kUpgradeRegionLast)),
         s.insideUpgradeRegion ? QStringLiteral("yes") : QStringLiteral("no"));
    line(QStringLiteral("Expected region sum (K = %1)").arg(s.regionKilobytes),
         sumText(s.expectedRegionSum));
    if (approval) {
        line(QStringLiteral("Approval"), approval->text());
    }
    return lines;
}

QByteArray json(const QString& path, const FileSummary& s, const approval::Verdict* approval) {
    QJsonArray ranges;
    for (const Range& range : s.ranges) {
        ranges.append(QJsonObject{{QStringLiteral("first"), hex::address(range.first)},
                                  {QStringLiteral("last"), hex::address(range.last)}});
    }
    // Gives JSON null, not a text such as "none", when the file has no data. The return type is
    // spelled out because the two returns differ in type.
    const auto edge = [&s](bool lowest) -> QJsonValue {
        if (s.ranges.empty()) {
            return QJsonValue::Null;
        }
        return hex::address(lowest ? s.ranges.front().first : s.ranges.back().last);
    };
    QJsonObject object{
        {QStringLiteral("file"), QDir::toNativeSeparators(path)},
        {QStringLiteral("sound"), true},
        {QStringLiteral("version"), s.version},
        {QStringLiteral("records"), s.records},
        {QStringLiteral("dataRecords"), s.dataRecords},
        {QStringLiteral("dataBytes"), qint64(s.dataBytes)},
        {QStringLiteral("ranges"), ranges},
        {QStringLiteral("lowestAddress"), edge(true)},
        {QStringLiteral("highestAddress"), edge(false)},
        {QStringLiteral("insideUpgradeRegion"), s.insideUpgradeRegion},
        {QStringLiteral("upgradeRegion"),
         QJsonObject{{QStringLiteral("first"), hex::address(rtu::kUpgradeRegionFirst)},
                     {QStringLiteral("last"), hex::address(rtu::kUpgradeRegionLast)}}},
        {QStringLiteral("regionKilobytes"), s.regionKilobytes},
        {QStringLiteral("expectedRegionSum"), sumText(s.expectedRegionSum)},
    };
    // The verdict's own fields are kept and its readable text is added beside them; without an
    // approval the key is absent.
    if (approval) {
        QJsonObject verdict = approval->toJson();
        verdict.insert(QStringLiteral("text"), approval->text());
        object.insert(QStringLiteral("approval"), verdict);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Only a wrong signature gets the file type heading in front; other problems stand as the parser
// worded them.
QString problem(const image::ParsedFile& result) {
    if (result.status == image::ParseStatus::WrongSignature) {
        return upgrade::kWrongFileType + QStringLiteral(": ") + result.problem;
    }
    return result.problem;
}

// Shares the "file" and "sound" keys with the summary's JSON, so a reader can test "sound" first
// and then expect either the problem or the facts.
QByteArray failureJson(const QString& path, const QString& problem) {
    const QJsonObject object{{QStringLiteral("file"), QDir::toNativeSeparators(path)},
                             {QStringLiteral("sound"), false},
                             {QStringLiteral("problem"), problem}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace summary

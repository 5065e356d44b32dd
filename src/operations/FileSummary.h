#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "approval/Approval.h"
#include "image/UpgradeFile.h"

// What "check" tells about an upgrade file, so that it can be compared with the release notes
// before anything is sent to an RTU.
namespace summary {

struct Range {
    std::uint32_t first;
    std::uint32_t last;
    bool operator==(const Range&) const = default;
};

struct FileSummary {
    QString version;  // as the readout shows it: "01.40"
    int records = 0;  // lines after the header
    int dataRecords = 0;
    std::int64_t dataBytes = 0;  // without the version word
    std::vector<Range> ranges;   // merged, ascending
    bool insideUpgradeRegion = true;
    int regionKilobytes = 0;
    std::uint16_t expectedRegionSum = 0;
};

FileSummary summarize(const image::UpgradeImage& image);

QString sumText(std::uint16_t sum);

// Lines for a person and one JSON object for scripts; with the file's approval where given.
QString text(const QString& path, const FileSummary& summary,
             const approval::Verdict* approval = nullptr);
QByteArray json(const QString& path, const FileSummary& summary,
                const approval::Verdict* approval = nullptr);
// The problem of a file the reader refused, as the upgrade names it.
QString problem(const image::ParsedFile& result);
QByteArray failureJson(const QString& path, const QString& problem);

}  // namespace summary

#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "cli/BatchJob.h"

// The records of a commissioning bench: one JSON object per unit and run, one per line, appended
// to a file that only ever grows. A crash leaves at most the last line torn, and readers pass over
// lines that do not parse.
namespace batch {

inline const QString kRecordsSuffix = QStringLiteral(".records.jsonl");
inline const QString kComplete = QStringLiteral("Complete");
inline const QString kFailed = QStringLiteral("Failed");

// "job.csv" keeps its records in "job.csv.records.jsonl".
QString defaultRecordsPath(const QString& jobPath);

// As the readout shows them ("01.38"); empty where not known.
struct Versions {
    QString kernel;
    QString main;
};

struct StepRecord {
    QString step;  // "read", "upgrade", "node", "ip"
    bool complete = false;
    QString reason;  // why it failed; empty when it completed
    int attempts = 0;
    double seconds = 0;
};

// What a row asked for, as the run that worked on it read it. A later run passes the row over
// only when all of it is the same; the upgrade file by its SHA-256 as well as by its path.
struct RowContents {
    QString port;
    QString upgrade;  // native separators; empty: no upgrade
    QString sha256;
    QString node;
    QString ip;
    QString mask;
    QString gateway;
    QString change;  // the row's work order, or the run's

    bool operator==(const RowContents&) const = default;
};

// `sha256` is the upgrade file's; empty when the row upgrades nothing.
RowContents contentsOf(const Row& row, const QString& change, const QString& sha256);
// What a record says its row held; nothing from a record written before records said it.
std::optional<RowContents> contentsIn(const QJsonObject& record);

struct UnitRecord {
    int line = 0;
    QString port;
    QString mac;  // "00:A0:0F:FF:80:7E"; empty when not read
    Versions before;
    Versions after;
    std::vector<StepRecord> steps;  // those run, in order; a unit stops at its first failure
    bool complete = false;
    QDateTime started;
    QDateTime finished;
    std::optional<UpgradeFacts> upgrade;
    RowContents contents;

    // The failed step's name and reason, or nothing.
    QString reason() const;
    double seconds() const;
};

QJsonObject recordObject(const UnitRecord& record);
// The object on one line, ended by '\n'.
QByteArray recordLine(const UnitRecord& record);

// Appends one whole line with a single write on an append-only descriptor and syncs it, so that
// a crash leaves every earlier line whole. A torn line left by an earlier crash is ended first.
bool appendRecordLine(const QString& path, const QByteArray& line, QString* error);

// The last record of each row (line, port) that the file holds; lines that do not parse as a
// record are passed over. No file: no records. Nothing with why when the file is no regular file
// of at most kRecordsFileCap bytes, or cannot be read.
using RowKey = std::pair<int, QString>;
inline constexpr qint64 kRecordsFileCap = 64LL * 1024 * 1024;
std::optional<std::map<RowKey, QJsonObject>> lastRecords(const QString& path, QString* problem);
bool isComplete(const QJsonObject& record);

}  // namespace batch

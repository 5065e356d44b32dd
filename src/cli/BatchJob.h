#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <functional>
#include <map>
#include <vector>

#include "approval/Approval.h"
#include "operations/Jobs.h"

// The job of a commissioning bench: one CSV row per unit, each naming its port and what it is to
// get. The whole job is read and checked before any port is opened, so that a duplicated address
// or a bad upgrade file never reaches a unit.
namespace batch {

// The columns a job file may name in its header line, in the order their steps run.
inline const QString kPortColumn = QStringLiteral("port");
inline const QString kUpgradeColumn = QStringLiteral("upgrade");
inline const QString kNodeColumn = QStringLiteral("node");
inline const QString kIpColumn = QStringLiteral("ip");
inline const QString kMaskColumn = QStringLiteral("mask");
inline const QString kGatewayColumn = QStringLiteral("gateway");
// The work order of the row's changes, for the service history.
inline const QString kChangeColumn = QStringLiteral("change");

// One unit. An empty text skips its step.
struct Row {
    int line = 0;  // in the job file, from 1
    QString port;
    QString upgrade;  // resolved against the job file's folder
    QString node;
    QString ip;
    QString mask;
    QString gateway;
    QString change;

    bool upgrades() const { return !upgrade.isEmpty(); }
    bool setsNode() const { return !node.isEmpty(); }
    bool setsNetwork() const { return !ip.isEmpty(); }
};

// What "check" tells of an upgrade file, kept for the records.
struct UpgradeFacts {
    QString path;
    QString sha256;             // lower-case hexadecimal
    QString version;            // "01.40"
    QString expectedRegionSum;  // "0x7A51"
};

struct Problem {
    int line = 0;  // 0: the job as a whole
    QString reason;
};

struct Job {
    QString path;
    std::vector<Row> rows;
    QMap<QString, UpgradeFacts> upgrades;  // by Row::upgrade
    // Each upgrade file as it was read and checked, once: every unit sends these bytes.
    std::map<QString, jobs::UpgradeFile> files;  // by Row::upgrade
};

struct CheckedJob {
    Job job;
    std::vector<Problem> problems;  // by line
    bool accepted() const { return problems.empty(); }
};

using DeviceExists = std::function<bool(const QString& device)>;
// Whether a row's unit is to be worked on in this run; only those need their device present.
using RowRuns = std::function<bool(const Row& row)>;

// Reads the job text of the file `path` and checks every row: the columns, one port and one
// node and IP address per row, addresses as the downloads take them, upgrade files as "check"
// takes them and approved as `approval` asks, and the device of every row that runs.
CheckedJob checkJob(const QString& path, const QByteArray& text, const DeviceExists& exists,
                    const RowRuns& runs, const approval::Gate& approval = {});
// The most a job file may hold: thousands of rows.
inline constexpr qint64 kJobFileCap = 1024 * 1024;
// The same from the file; a file that cannot be read, or is no regular file of at most
// kJobFileCap bytes, is one problem.
CheckedJob readJob(const QString& path, const DeviceExists& exists, const RowRuns& runs,
                   const approval::Gate& approval = {});

// "job.csv:7: reason", or "job.csv: reason" for the job as a whole.
QString problemText(const QString& path, const Problem& problem);

}  // namespace batch

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "rig/Paced.h"

// The parts of upgrade_bench, one file each. A part prints its own figures and leaves in the
// Summary what the targets are judged by.

struct Options {
    bool awake = false;
    int runs = 3;
    int kib = 128;
    int units = 4;  // in the batch part's batch of several units
    QStringList parts{QStringLiteral("paced"),   QStringLiteral("adapter"),
                      QStringLiteral("block"),   QStringLiteral("backup"),
                      QStringLiteral("batch"),   QStringLiteral("unpaced"),
                      QStringLiteral("memory"),  QStringLiteral("silent"),
                      QStringLiteral("history"), QStringLiteral("exchange")};
    QStringList frontEnds{QStringLiteral("cli"), QStringLiteral("window")};
    QList<int> recordSizes{16, 32};
    QString keep;
};

// What every part is handed.
struct Bench {
    const Options& options;
    QString work;      // files, logs and outputs of the runs
    QByteArray image;  // options.kib KiB of code-like bytes
    std::vector<FrontEnd> frontEnds;

    // The image as an upgrade file of recordSize-byte records.
    UpgradeFile fileOf(int recordSize) const;
};

// A batch of several units against one unit alone.
struct BatchFigures {
    int units = 0;
    double wallRatio = 0;   // batch of `units` over the batch of one
    double cpuPerUnit = 0;  // the batch of `units`
    double singleCpu = 0;   // the upgrade command, one unit
    bool allComplete = false;
};

// CPU over wall while the tool waits out time-outs on a silent line.
struct SilentFigures {
    double toolShare = 0;
    double simShare = 0;
    bool allFailedAsExpected = false;
};

struct Summary {
    std::vector<Row> paced;  // the front ends' rows of the paced part
    std::optional<Row> block;
    double unpacedRate = 0;
    double bareRate = 0;
    double memoryMiB = 0;
    std::optional<BatchFigures> batch;
    std::optional<double> backupShare;  // of the stop-and-wait ceiling, when every run completed
    std::optional<SilentFigures> silent;
    // What the service history adds to one operation, and a listing of one RTU's operations in
    // a large store.
    double historyReadMs = -1;
    double historyUpgradeMs = -1;
    double historyListSeconds = -1;
    double exchangeSignMs = -1;
    double exchangeImportSeconds = -1;
    double exchangeImportMiB = -1;
};

namespace parts {
// Paced at the line rate, each front end beside the bare client: the table's rows.
void paced(const Bench& bench, Summary& summary);
void adapter(const Bench& bench, Summary& summary);
void block(const Bench& bench, Summary& summary);
// A section of its own after the table.
void backup(const Bench& bench, Summary& summary);
// The batch command on --units paced simulators against one unit alone.
void batch(const Bench& bench, Summary& summary);
void unpaced(const Bench& bench, Summary& summary);
void memory(const Bench& bench, Summary& summary);
// A read that meets nothing but time-outs: what waiting costs each side.
void silent(const Bench& bench, Summary& summary);
// The service history's cost per operation and a listing in a store of 100,000 operations.
void history(const Bench& bench, Summary& summary);
void exchange(const Bench& bench, Summary& summary);
}  // namespace parts

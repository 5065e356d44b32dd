#pragma once

#include <QString>
#include <vector>

#include "rig/Files.h"

// One line of the paced table: medians of a series of runs.
struct Row {
    QString name;
    int records = 0;
    int exchanges = 0;
    double wire = 0, wall = 0, cpu = 0, rss = 0, simCpu = 0;
    // Wall time over the bare client's in the same run, median of the runs; 0: none.
    double bareRatio = 0;
    qint64 payload = 0;
    bool allComplete = true;
    double ratio() const { return wire > 0 ? wall / wire : 0; }
    double cpuShare() const { return wall > 0 ? cpu / wall : 0; }
    double rate() const { return wall > 0 ? double(payload) / wall : 0; }
    // What each exchange costs beyond its bytes on the line: the tool's and the simulator's
    // time between a reply's last byte and the next request's first, start-up shared out.
    double turnaroundMicros() const { return exchanges > 0 ? 1e6 * (wall - wire) / exchanges : 0; }
};

// One row's runs; the row shows their medians.
struct Samples {
    std::vector<double> wire, wall, cpu, rss, simCpu, exchanges, bareRatio;
    bool allComplete = true;

    Row row(const QString& name, const UpgradeFile& file) const {
        return row(name, file.recordLines, file.dataBytes);
    }
    Row row(const QString& name, int records, qint64 payload) const {
        Row row;
        row.name = name;
        row.records = records;
        row.payload = payload;
        row.allComplete = allComplete;
        row.exchanges = int(median(exchanges));
        row.wire = median(wire);
        row.wall = median(wall);
        row.cpu = median(cpu);
        row.rss = median(rss);
        row.simCpu = median(simCpu);
        row.bareRatio = median(bareRatio);
        return row;
    }
};

void printHeading();
void printRow(const Row& row);

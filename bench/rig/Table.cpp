/*
 * Prints the paced table to standard output, two heading lines and then a line per Row; the column
 * widths are repeated in each format string and must change together.
 */
#include "rig/Table.h"

#include <cstdio>

void printHeading() {
    std::printf("%-52s %6s %9s %8s %8s %6s %7s %6s %6s %6s %7s %8s %6s\n", "front end, records",
                "lines", "exchanges", "wire s", "wall s", "/wire", "turn", "/bare", "CPU s",
                "CPU %", "RSS MiB", "payload", "sim %");
    std::printf("%-52s %6s %9s %8s %8s %6s %7s %6s %6s %6s %7s %8s %6s\n", "", "", "", "", "", "",
                "us/exch", "", "", "", "", "B/s", "CPU");
}

// Shares become percentages here: 0.2 s of CPU over 10 s of wall prints as 2.00.
void printRow(const Row& row) {
    std::printf("%-52s %6d %9d %8.2f %8.2f %6.3f %7.0f %6.3f %6.2f %6.2f %7.1f %8.0f %6.2f%s\n",
                qPrintable(row.name), row.records, row.exchanges, row.wire, row.wall, row.ratio(),
                row.turnaroundMicros(), row.bareRatio, row.cpu, 100 * row.cpuShare(), row.rss,
                row.rate(), row.wall > 0 ? 100 * row.simCpu / row.wall : 0.0,
                row.allComplete ? "" : "  (a run did not complete cleanly)");
    std::fflush(stdout);
}

/*
 * Small helpers for the figures: durations as seconds, medians, and the machine's load.
 */
#include "rig/Common.h"

#include <QFile>
#include <algorithm>

double seconds(BenchClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    // Of the sorted values 1, 2, 4, 9 mid is 2, so the result is (2 + 4) / 2 = 3.
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("?");
    }
    return QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 2);
}

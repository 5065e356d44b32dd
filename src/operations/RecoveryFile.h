#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "operations/ConfigurationBlock.h"

// The recovery file as the front ends read it back: one line per configuration saved before an
// erase, oldest first.
namespace recovery {

// The file's lines without their line ends; none when it cannot be read.
QStringList readLines(const QString& path);

struct Entry {
    int line = 0;    // 1 for the file's first line
    QString time;    // as written, ISO date and time
    QString device;  // the port the line was written through
    config::Configuration configuration;
};

// The lines written through `device` that hold a configuration, newest first.
std::vector<Entry> entriesFor(const QString& path, const QString& device);

}  // namespace recovery

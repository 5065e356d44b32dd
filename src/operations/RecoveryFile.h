#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "operations/ConfigurationBlock.h"

// Where a configuration download saves what it read before it erases, and how every front end
// finds it again: one line per configuration, oldest first, in one file a device
// ("ConfigRecovery-ttyUSB0.txt"), whichever front end wrote it.
namespace recovery {

// The one file the window used to write for every device, beside its log. Still read, never
// written: its lines may be the only copy of an RTU's configuration.
inline constexpr const char* kSharedFileName = "ConfigRecovery.txt";

QString fileName(const QString& device);
// The recovery file of `device`, in the folder of the diagnostic log at `logPath`.
QString pathBesideLog(const QString& logPath, const QString& device);

// Appends the line of `configuration`, saved through `device`, to the file at `path`; false with
// the reason for the operator when it is not on disk.
bool append(const QString& path, const QString& device, const config::Configuration& configuration,
            QString* error);

// The configuration of one line; empty with a reason when the line is not one.
std::optional<config::Configuration> parseLine(const QString& line, QString* error);

// The file's lines without their line ends; none when it cannot be read.
QStringList readLines(const QString& path);

struct Entry {
    int line = 0;  // 1 for its file's first line
    QString file;  // the file it stands in
    QString time;  // as written, ISO date and time
    config::Configuration configuration;
};

// The lines saved through `device` that hold a configuration, newest first: from the device's
// own file at `path` and from the shared file beside it.
std::vector<Entry> entriesFor(const QString& path, const QString& device);

// The line a restore writes back: line `line` of `file` (1 for the first), or with line 0 the
// newest line of the file or, with `file` empty, the newest saved through `device` beside
// `path`; with the file and line it stands at. Empty with a reason for the operator when there is
// none.
std::optional<Entry> chosen(const QString& file, int line, const QString& path,
                            const QString& device, QString* error);

}  // namespace recovery

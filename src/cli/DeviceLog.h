#pragma once

#include <QString>

// The command line's own diagnostic log when no --log is given: beside the window's LogFile.txt,
// named after the device ("LogFile-ttyUSB0.txt"), so that it never empties the window's log and
// runs on several ports at once keep their logs, and the recovery lines beside them, apart.
QString deviceLogName(const QString& device);
QString deviceLogPath(const QString& device);

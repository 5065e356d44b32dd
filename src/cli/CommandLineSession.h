#pragma once

#include <QString>

#include "link/Session.h"

// The command line keeps its log per device, beside the window's LogFile.txt and named after
// the device ("LogFile-ttyUSB0.txt"), so that it never empties the window's log and runs on
// several ports at once keep their logs apart. Its recovery files lie beside the log, as every
// front end's do.
QString deviceLogName(const QString& device);
QString deviceLogPath(const QString& device);

// The command line's session: `device` as given (--port) or else what Com 1 maps to, the log
// `logOption` (--log) or else the device's own.
Session commandLineSession(const QString& device, const QString& logOption);

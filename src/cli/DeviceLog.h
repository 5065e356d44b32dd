#pragma once

#include <QString>

#include "link/Session.h"

// The command line keeps its files per device: beside the window's LogFile.txt, named after the
// device ("LogFile-ttyUSB0.txt", "ConfigRecovery-ttyUSB0.txt"), so that it never empties the
// window's log and runs on several ports at once keep their logs and recovery lines apart.
QString deviceLogName(const QString& device);
QString deviceRecoveryName(const QString& device);
QString deviceLogPath(const QString& device);

// The command line's session: `device` as given (--port) or else what Com 1 maps to, the log
// `logOption` (--log) or else the device's own, the device's recovery file beside the log.
Session commandLineSession(const QString& device, const QString& logOption);

#pragma once

#include <QString>

// What a front end decides once and hands down: the device it opens, the diagnostic log and the
// service history. The recovery file of each device lies beside the log.
struct Session {
    QString device;
    QString logPath;
    // The service history the window records to; empty: the per-user one.
    QString historyPath;
};

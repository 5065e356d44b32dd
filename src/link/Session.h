#pragma once

#include <QString>

// What a front end decides once and hands down: the device it opens and the diagnostic log. The
// recovery file of each device lies beside the log.
struct Session {
    QString device;
    QString logPath;
};

#pragma once

#include <QString>

// What a front end decides once and hands down: the device it opens, the diagnostic log and the
// file of recovery lines that a configuration download appends to before it erases anything.
struct Session {
    QString device;
    QString logPath;
    QString recoveryPath;
};

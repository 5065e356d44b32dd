#pragma once

#include <QFile>
#include <QString>

// How each platform opens a file without waiting on a pipe and tells a regular file from the
// rest, on the handle it opened, so that the file judged is the file read.
namespace files::platform {

enum class Opened { Ok, Missing, NotRegular, Unreadable };
Opened openRegular(QFile& file, const QString& path);

}  // namespace files::platform

#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <optional>

// Every file the tool reads comes from a user's folder, where a name may stand for a device, a
// pipe or a file that never ends. Only regular files are read, and never more than what the
// file can hold: anything else is refused with why instead of hanging or exhausting memory.
namespace files {

// Opens `path` to read if it is a regular file; false with why otherwise. Never waits for a
// writer, as opening a pipe would.
bool openRegular(QFile& file, const QString& path, QString* problem);

// The whole of the regular file `path`, when it holds at most `cap` bytes; nothing with why
// otherwise ("... is larger than 64 KiB, more than such a file holds").
std::optional<QByteArray> readRegular(const QString& path, qint64 cap, QString* problem);

// "64 KiB", "16 MiB": a cap as a refusal names it.
QString sizeText(qint64 bytes);

}  // namespace files

/*
 * Opens and reads files on behalf of the tool, turning each way it can fail into a sentence for
 * the user. The platform's openRegular makes the decision, openRegular here words it, and
 * readRegular adds the size limit.
 */
#include "files/RegularFile.h"

#include <QDir>

#include "files/RegularFile_platform.h"

namespace files {

// Uses a unit only when it divides evenly: 65536 gives "64 KiB", 1572864 gives "1536 KiB" and 1500
// stays "1500 bytes".
QString sizeText(qint64 bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) {
        return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    }
    if (bytes >= 1024 && bytes % 1024 == 0) {
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    }
    return QStringLiteral("%1 bytes").arg(bytes);
}

// `problem` is written on failure only, so a caller must not read it after success.
bool openRegular(QFile& file, const QString& path, QString* problem) {
    const QString shown = QDir::toNativeSeparators(path);
    if (path.isEmpty()) {
        *problem = QStringLiteral("No file was named.");
        return false;
    }
    const platform::Opened opened = platform::openRegular(file, path);
    switch (opened) {
        case platform::Opened::Ok:
            return true;
        case platform::Opened::Missing:
            *problem = QStringLiteral("%1 does not exist.").arg(shown);
            break;
        case platform::Opened::NotRegular:
            *problem = QStringLiteral(
                           "%1 is not a regular file (a folder, a device or a pipe); "
                           "only a file's contents are read.")
                           .arg(shown);
            break;
        // The system's reason is taken from `file`, where the platform's attempt to open left it.
        case platform::Opened::Unreadable:
            *problem = QStringLiteral("%1 cannot be read: %2").arg(shown, file.errorString());
            break;
    }
    return false;
}

std::optional<QByteArray> readRegular(const QString& path, qint64 cap, QString* problem) {
    QFile file;
    if (!openRegular(file, path, problem)) {
        return std::nullopt;
    }
    // One byte past the cap tells a file that is too large without reading all of it, even
    // one that grows while it is read.
    QByteArray bytes = file.read(cap + 1);
    if (bytes.size() > cap) {
        *problem = QStringLiteral("%1 is larger than %2, more than such a file holds.")
                       .arg(QDir::toNativeSeparators(path), sizeText(cap));
        return std::nullopt;
    }
    // read() returns an empty array on an error as well as for an empty file; error() tells the
    // two apart.
    if (file.error() != QFileDevice::NoError) {
        *problem = QStringLiteral("%1 cannot be read: %2")
                       .arg(QDir::toNativeSeparators(path), file.errorString());
        return std::nullopt;
    }
    return bytes;
}

}  // namespace files

#include <QFileInfo>

#include "files/RegularFile_platform.h"

namespace files::platform {

Opened openRegular(QFile& file, const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return Opened::Missing;
    }
    if (!info.isFile()) {
        return Opened::NotRegular;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Opened::Unreadable;
    }
    // A name that turned into a pipe or a device between the look and the open.
    if (file.isSequential()) {
        file.close();
        return Opened::NotRegular;
    }
    return Opened::Ok;
}

}  // namespace files::platform

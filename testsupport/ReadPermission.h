#pragma once

#include <QFile>
#include <QTemporaryDir>

// Whether a file that lacks the permission an open in `mode` needs is refused that open here, as
// a technician's account finds it on Linux: the superuser opens it all the same, and on Windows
// permissions are no mode bits. Tried on a file of its own.
inline bool permissionBinds(QIODevice::OpenMode mode) {
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("locked")));
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.close();
    file.setPermissions(mode & QIODevice::WriteOnly ? QFileDevice::ReadOwner
                                                    : QFileDevice::WriteOwner);
    const bool opened = file.open(mode);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return !opened;
}

// The same for reading and for writing, tried once each.
inline bool readPermissionBinds() {
    static const bool binds = permissionBinds(QIODevice::ReadOnly);
    return binds;
}
inline bool writePermissionBinds() {
    static const bool binds = permissionBinds(QIODevice::WriteOnly | QIODevice::Append);
    return binds;
}

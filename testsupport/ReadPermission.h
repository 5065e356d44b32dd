#pragma once

#include <QFile>
#include <QTemporaryDir>

// Whether a file without read permission cannot be read here, as a technician's account finds
// it on Linux: the superuser reads it all the same, and on Windows permissions are no mode
// bits. Tried once on a file of its own.
inline bool readPermissionBinds() {
    static const bool binds = [] {
        QTemporaryDir folder;
        QFile file(folder.filePath(QStringLiteral("locked")));
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        file.close();
        file.setPermissions(QFileDevice::WriteOwner);
        const bool readable = file.open(QIODevice::ReadOnly);
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return !readable;
    }();
    return binds;
}

// The same for writing: whether a file without write permission refuses a write here.
inline bool writePermissionBinds() {
    static const bool binds = [] {
        QTemporaryDir folder;
        QFile file(folder.filePath(QStringLiteral("locked")));
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        file.close();
        file.setPermissions(QFileDevice::ReadOwner);
        const bool writable = file.open(QIODevice::WriteOnly | QIODevice::Append);
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return !writable;
    }();
    return binds;
}

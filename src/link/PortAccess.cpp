#include "link/PortAccess.h"

#include "link/PortMap.h"

#ifdef Q_OS_UNIX
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace port_access {

DeviceAccess accessOf(const QString& device) {
    DeviceAccess access;
    access.exists = PortMap::deviceExists(device);
#ifdef Q_OS_UNIX
    const QByteArray path = device.toLocal8Bit();
    if (!access.exists || ::access(path.constData(), R_OK | W_OK) == 0) {
        return access;
    }
    access.permitted = false;
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) {
        return access;
    }
    if (const passwd* user = ::getpwuid(::geteuid())) {
        access.user = QString::fromLocal8Bit(user->pw_name);
    }
    // Only a group that may read and write the device, and is not the superuser's, is worth
    // joining.
    constexpr mode_t kGroupReadWrite = S_IRGRP | S_IWGRP;
    if ((info.st_mode & kGroupReadWrite) != kGroupReadWrite || info.st_gid == 0) {
        return access;
    }
    if (const group* owner = ::getgrgid(info.st_gid)) {
        access.group = QString::fromLocal8Bit(owner->gr_name);
        for (char** member = owner->gr_mem; member && *member; ++member) {
            access.listedInGroup =
                access.listedInGroup || QString::fromLocal8Bit(*member) == access.user;
        }
    }
#endif
    return access;
}

QString advice(const QString& device, const DeviceAccess& access) {
    if (!access.exists || access.permitted) {
        return {};
    }
    const QString user = access.user.isEmpty() ? QStringLiteral("this user") : access.user;
    if (access.group.isEmpty()) {
        return QStringLiteral(
                   "%1 exists, but %2 may not open it, and no group grants access to "
                   "it: ask the administrator for access to the device.")
            .arg(device, user);
    }
    if (access.listedInGroup) {
        return QStringLiteral(
                   "%1 belongs to the group %2, and %3 was added to it after this "
                   "session began: log out and in again.")
            .arg(device, access.group, user);
    }
    return QStringLiteral(
               "%1 belongs to the group %2, and %3 is not in it. Add the user once "
               "with \"sudo adduser %3 %2\", then log out and in again.")
        .arg(device, access.group, user);
}

}  // namespace port_access

/*
 * Finds out whether this process may read and write a device and, if not, which user and group the
 * advice should name. Facts are filled in step by step, and a failed lookup returns what is known
 * so far.
 */
#include "link/PortAccess.h"

#include "link/PortMap.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace port_access {

DeviceAccess accessOf(const QString& device) {
    DeviceAccess access;
    access.exists = PortMap::deviceExists(device);
    const QByteArray path = device.toLocal8Bit();
    // A missing device returns with permitted still true, so callers must look at exists first.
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
        // This list comes from the group database, not from the running process, so it can name
        // the user while access is still refused.
        for (char** member = owner->gr_mem; member && *member; ++member) {
            access.listedInGroup =
                access.listedInGroup || QString::fromLocal8Bit(*member) == access.user;
        }
    }
    return access;
}

}  // namespace port_access

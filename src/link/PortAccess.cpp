/*
 * Chooses the advice for a device that exists but may not be opened, from the facts gathered in
 * DeviceAccess. The cases run from no helpful group, through a membership this session lacks, to a
 * user still to be added.
 */
#include "link/PortAccess.h"

namespace port_access {

QString advice(const QString& device, const DeviceAccess& access) {
    if (!access.exists || access.permitted) {
        return {};
    }
    // An unknown user still gives a readable sentence.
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

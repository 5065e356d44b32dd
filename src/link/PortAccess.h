#pragma once

#include <QString>

// The commonest field problem with a download cable: the device is there, but this user may not
// open it (on Linux, serial devices belong to the group dialout). Said plainly, with the fix.
namespace port_access {

struct DeviceAccess {
    bool exists = false;
    bool permitted = true;  // this process may open it for reading and writing
    QString group;          // the device's group, empty when unknown or when it grants nothing
    QString user;
    bool listedInGroup = false;  // the group lists the user, but this session predates it
};

// How the device presents itself to this process; all permitted where the platform has no such
// notion.
DeviceAccess accessOf(const QString& device);
// Empty unless the device exists and is not permitted.
QString advice(const QString& device, const DeviceAccess& access);
inline QString advice(const QString& device) {
    return advice(device, accessOf(device));
}

}  // namespace port_access

#include "link/PortAccess.h"
#include "link/PortMap.h"

namespace port_access {

// A COM port belongs to no user or group: Windows refuses an open only while another program
// holds the port, which the diagnosis calls busy.
DeviceAccess accessOf(const QString& device) {
    DeviceAccess access;
    access.exists = PortMap::deviceExists(device);
    return access;
}

}  // namespace port_access

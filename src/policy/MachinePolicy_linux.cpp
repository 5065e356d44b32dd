/*
 * Fixes the Linux policy location: one INI file, shown by its path.
 */
#include "policy/MachinePolicy.h"

namespace policy {

Location machineLocation() {
    const QString path = QStringLiteral("/etc/brevantor/policy.conf");
    return {path, QSettings::IniFormat, path};
}

}  // namespace policy

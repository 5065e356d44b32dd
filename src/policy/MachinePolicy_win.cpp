#include "policy/MachinePolicy.h"

namespace policy {

Location machineLocation() {
    // Under Policies, where only an administrator writes; each group is a subkey.
    const QString path = QStringLiteral(
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Brevantor\\Brevantor System Update Tool");
    return {path, QSettings::NativeFormat, path};
}

}  // namespace policy

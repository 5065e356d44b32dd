/*
 * Takes the host name from Qt, or "unknown" when that is empty.
 */
#include "history/Identity.h"

#include <QSysInfo>

namespace history {

QString computerName() {
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? QStringLiteral("unknown") : name;
}

}  // namespace history

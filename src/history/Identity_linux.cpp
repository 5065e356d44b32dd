#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "history/Identity.h"

namespace history {

QString userName() {
    // The account the process runs as, not a variable anyone may set.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return QString::fromLocal8Bit(found->pw_name);
    }
    return QStringLiteral("uid %1").arg(geteuid());
}

}  // namespace history

/*
 * Asks Windows for the current user's name and falls back to "unknown" when the call fails.
 */
#include <windows.h>

#include "history/Identity.h"

namespace history {

QString userName() {
    wchar_t name[256 + 1] = {};
    DWORD size = DWORD(std::size(name));
    if (GetUserNameW(name, &size)) {
        return QString::fromWCharArray(name);
    }
    return QStringLiteral("unknown");
}

}  // namespace history

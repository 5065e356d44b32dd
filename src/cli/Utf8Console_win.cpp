/*
 * Switches a Windows console to UTF-8 and back, with m_codePage remembering whether there is
 * anything to restore.
 */
#include "cli/Utf8Console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

Utf8Console::Utf8Console() {
    const UINT own = ::GetConsoleOutputCP();
    if (own != 0 && own != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
        m_codePage = own;
    }
}

bool Utf8Console::isTerminal(std::FILE* stream) {
    return ::_isatty(::_fileno(stream)) != 0;
}

void Utf8Console::passBytesAsTheyAre(std::FILE* stream) {
    // Text still buffered has to leave under the old mode before the mode changes.
    std::fflush(stream);
    ::_setmode(::_fileno(stream), _O_BINARY);
}

Utf8Console::~Utf8Console() {
    if (m_codePage != 0) {
        ::SetConsoleOutputCP(m_codePage);
    }
}

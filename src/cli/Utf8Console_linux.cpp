#include "cli/Utf8Console.h"

#include <unistd.h>

Utf8Console::Utf8Console() = default;

Utf8Console::~Utf8Console() = default;

bool Utf8Console::isTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) != 0;
}

// Linux streams pass bytes as they are already.
void Utf8Console::passBytesAsTheyAre(std::FILE*) {}

#include "cli/Utf8Console.h"

Utf8Console::Utf8Console() = default;

Utf8Console::~Utf8Console() = default;

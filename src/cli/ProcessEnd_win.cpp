#include "cli/ProcessEnd.h"

#include <windows.h>

#include <cstdio>

// After a batch, whose units ran on threads of their own, the C++ run-time library's detach
// from the process did not return under wine (libstdc++-6.dll, mingw-w64 posix threads): the
// work was done and recorded, and the program never ended. Everything is written and closed by
// now, so the process ends here without the libraries' teardown.
void endProcess(int status) {
    std::fflush(nullptr);
    ::TerminateProcess(::GetCurrentProcess(), UINT(status));
    ::ExitProcess(UINT(status));  // not reached
}

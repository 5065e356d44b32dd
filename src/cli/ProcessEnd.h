#pragma once

// Ends the command line with `status` once everything it wrote is out: standard output and
// error flushed, every file closed.
[[noreturn]] void endProcess(int status);

#pragma once

#include <QStringList>
#include <cstdio>

// brevantor-update [--port DEVICE] [--log FILE] COMMAND [ARGUMENTS]
// Exit status: 0 "Complete", 1 the operation failed, 2 usage error.
int runCommandLine(const QStringList& arguments, std::FILE* out, std::FILE* err);

#pragma once

#include <QString>
#include <cstdio>

#include "cli/CommandLineOptions.h"

// The commands that read or merge the service history; they open no port. Each returns the
// exit status: 0 done, 1 a store that cannot be read or a chain that does not verify.
int runHistory(const QString& storePath, const HistoryOptions& options, std::FILE* out,
               std::FILE* err);
int runBaseline(const QString& storePath, ListingForm form, std::FILE* out, std::FILE* err);

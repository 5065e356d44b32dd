#pragma once

#include <QString>
#include <cstdio>

#include "cli/CommandLineOptions.h"

class PortMap;

// Commands that open no port and send nothing. Each returns the exit status.

// check [--json] FILE, its approval from `sources`; exit 1 for a file refused.
int runCheck(const QString& path, bool json, const approval::Sources& sources, std::FILE* out,
             std::FILE* err);
// trust add|list|remove
int runTrust(const CliRequest& request, std::FILE* out, std::FILE* err);
// ports: the serial devices the system lists, what Com 1 to Com 4 open today in the window, and
// the device a command would open (`device`, empty when none is named).
int runPorts(const PortMap& ports, const QString& device, std::FILE* out);

#pragma once

#include <QString>
#include <cstdio>

class PortMap;

// Commands that open no port and send nothing. Each returns the exit status.

// check [--json] FILE
int runCheck(const QString& path, bool json, std::FILE* out, std::FILE* err);
// ports: the serial devices the system lists, what Com 1 to Com 4 open today in the window, and
// the device a command would open (`device`, empty when none is named).
int runPorts(const PortMap& ports, const QString& device, std::FILE* out);

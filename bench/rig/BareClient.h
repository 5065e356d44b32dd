#pragma once

#include <QString>
#include <vector>

#include "rig/Files.h"

// The floor of the rig: the same line driven by a client that does nothing but wait for its
// replies.

// Sends each request and blocks until its whole reply is in: what the pseudo-terminal and the
// paced simulator allow when the client costs nothing. Wall seconds, or a negative number when
// a reply does not come.
double replay(const std::vector<Exchange>& exchanges, const QString& device);

// CPU seconds of the calling thread.
double threadCpuSeconds();

// Round trips per second of requestLength bytes out and a 4-byte acknowledgement back over a
// raw pseudo-terminal, a thread answering on the other side: the machine's limit for the path
// an exchange takes, with no program logic at all.
double bareRoundTripsPerSecond(int requestLength, double forSeconds);

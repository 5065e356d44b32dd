/*
 * Ends through std::exit, which flushes and closes the C streams.
 */
#include "cli/ProcessEnd.h"

#include <cstdlib>

void endProcess(int status) {
    std::exit(status);
}

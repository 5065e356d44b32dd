// Arbitrary byte streams from the port through Transact, the RTU command layer and every
// operation of testsupport/OperationTable.h.

#include <cstdio>
#include <cstdlib>

#include "testsupport/ReplyScript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzing::Workspace workspace;
    const fuzzing::Outcome outcome = fuzzing::replay(
        workspace, QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!outcome.violations.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", outcome.operation,
                     qPrintable(outcome.violations.join(QStringLiteral("; "))));
        std::abort();
    }
    return 0;
}

#pragma once

#include <QString>

#include "operations/ConfigurationBlock.h"
#include "operations/OperationContext.h"

namespace restore {
inline const QString kWorking = QStringLiteral("Working");
inline const QString kComplete = QStringLiteral("Complete");
inline const QString kFailed = QStringLiteral("Restore Failed");
}  // namespace restore

// Writes a configuration saved in the recovery file back to an RTU by the downloads' own
// read-erase-rewrite sequence. An RTU whose block holds another MAC address, neither erased nor
// cleared, is left alone unless `force` is set: that configuration belongs to another RTU;
// `otherRtu`, when given, tells whether that was why nothing was written.
bool RestoreConfiguration(const OperationContext& op, const config::Configuration& saved,
                          bool force, bool* otherRtu = nullptr);

#pragma once

#include <QString>
#include <optional>

#include "operations/AttemptLoop.h"
#include "operations/OperationContext.h"
#include "rtu/Rules.h"

namespace node_download {
inline const QString kWorking = QStringLiteral("Working");
inline const QString kInvalidAddress = QStringLiteral("Write Failed - Enter valid address");
inline const QString kRetrying = QStringLiteral("Download Failed - Retrying");
inline const QString kTryFailed = QStringLiteral("Download Failed");
inline const QString kFailed = QStringLiteral("Node Address Download Failed");
inline const QString kComplete = QStringLiteral("Complete");
inline const AttemptPlan kAttemptPlan{rtu::rules::kNodeDownloadAttempts, QStringLiteral("Retry: 1"),
                                      2};
inline constexpr int kLowestNodeAddress = 100;
inline constexpr int kHighestNodeAddress = 255;

// A whole number from kLowestNodeAddress to kHighestNodeAddress in decimal digits; blanks around
// it and leading zeros are allowed.
std::optional<int> parseNodeAddress(const QString& text);
// The rule a text that parseNodeAddress refuses breaks, as every front end names it:
// node address "99" is not a whole number from 100 to 255.
QString addressProblem(const QString& text);
}  // namespace node_download

// "Download": rewrites the configuration block with the node address `typed` (txtRTUaddress as
// the button was pressed), keeping the MAC address and network settings. Returns whether it ended
// with "Complete".
bool DownloadNodeAddress(const OperationContext& op, const QString& typed);

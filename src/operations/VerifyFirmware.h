#pragma once

#include <QString>

#include "image/UpgradeFile.h"
#include "operations/OperationContext.h"

namespace verification {
inline const QString kVerified = QStringLiteral("Verified");
inline const QString kDifferent = QStringLiteral("Different");
inline const QString kVerifyFailed = QStringLiteral("Verify Failed");

inline const QString kVersionNotRead =
    QStringLiteral("The RTU's main firmware version could not be read twice alike.");

enum class Verdict {
    Verified,   // the RTU runs the file's version and its region sum is the file's
    Different,  // the RTU answered, and its version or its region sum is not the file's
    Failed,     // the file was refused, or the RTU did not answer
};

// "The RTU runs version 01.38, the file holds 01.40; the region sums differ."
QString differenceText(const QString& rtuVersion, const QString& fileVersion, bool sumsAgree);
}  // namespace verification

// Checks the upgrade file `file` as the upgrade does, then asks the RTU, without erasing or
// writing anything, whether it already holds that file: its main firmware version and the region
// sum the upgrade would have expected after writing the file.
verification::Verdict VerifyFirmware(const OperationContext& op, const image::LoadedFile& file);
// The same with the file at `path`, read once as it begins.
verification::Verdict VerifyFirmware(const OperationContext& op, const QString& path);

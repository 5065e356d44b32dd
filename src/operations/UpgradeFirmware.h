#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "image/UpgradeFile.h"
#include "operations/AttemptLoop.h"
#include "operations/OperationContext.h"
#include "rtu/RtuClient.h"
#include "rtu/RtuProtocol.h"

namespace upgrade {
inline const QString kCheckingFile = QStringLiteral("Checking File");
inline const QString kErasingFlash = QStringLiteral("Erasing Flash");
inline const QString kEraseFailed = QStringLiteral("Erase Failed");
inline const QString kTransmittingFile = QStringLiteral("Transmitting File");
inline const QString kVerifyingFlash = QStringLiteral("Verifying Flash");
inline const QString kComplete = QStringLiteral("Complete");
inline const QString kUpgradeFailed = QStringLiteral("Upgrade Failed");
inline const QString kWrongFileType = QStringLiteral("Wrong File Type");
inline const QString kWorking = QStringLiteral("Working");

// The next step after a failed upgrade that had begun erasing: an erase acknowledged, or one
// unanswered by an RTU that had answered before.
inline const QString kFirmwareErased = QStringLiteral(
    "The RTU's main firmware is erased; its boot firmware still answers: run the "
    "upgrade again with the same file.");
inline const QString kFirmwareMayBeErased = QStringLiteral(
    "The RTU's main firmware may be erased: run the upgrade again with the same "
    "file.");

// Why an attempt failed, shown beside "Upgrade Failed". A send answered with the RTU's negative
// reply was refused, one answered with anything else but the acknowledgement got an unexpected
// reply, one with no reply in time was not answered.
inline const QString kRegionSizeNotAnswered =
    QStringLiteral("The RTU did not answer the region-size request.");
inline const QString kRegionSizeNotValid =
    QStringLiteral("The RTU's reply to the region-size request is not valid.");
inline const QString kRegionSumNotAnswered =
    QStringLiteral("The RTU did not answer the region-sum check.");
inline const QString kRegionSumsDiffer =
    QStringLiteral("The RTU reports that the region sums differ.");
inline const QString kRegionSumNotValid =
    QStringLiteral("The RTU's reply to the region-sum check is not valid.");
// How the sends of one frame that was never acknowledged went.
struct SendTally {
    int refused = 0;
    int unexpected = 0;
    int unanswered = 0;
    void count(rtu::Status status);
};
QString eraseNotAcknowledged(std::uint32_t sector, rtu::Status status);
QString versionNotAcknowledged(const SendTally& sends);
QString recordNotAcknowledged(int line, std::uint32_t address, const SendTally& sends);
// A write frame that joins the records of lines firstLine to lastLine.
QString joinedRecordsNotAcknowledged(int firstLine, int lastLine, std::uint32_t address, int bytes,
                                     const SendTally& sends);

// Write frames of up to this many data bytes join records that follow one another; 0 sends
// every record in a frame of its own, as the RTU's boot firmware has always been sent.
inline constexpr int kOneFramePerRecord = 0;
inline constexpr int kMinBlockSize = 16;
inline constexpr int kMaxBlockSize = rtu::kMaxWriteData;
inline const QString kBlockSizeSetting = QStringLiteral("Upgrade/BlockSize");
// The block size in `text`, or nothing when it is not a whole number from kMinBlockSize to
// kMaxBlockSize.
std::optional<int> parseBlockSize(const QString& text);
QString badBlockSize(const QString& text);
// The block size the settings store holds, read at every press so that an edit counts from the
// next upgrade on; one frame per record when none is stored, or with a warning when it is no
// block size.
int storedBlockSize(const std::function<void(const QString&)>& warn);

inline const AttemptPlan kAttemptPlan{rtu::rules::kUpgradeAttempts, kWorking, 1};
inline constexpr float kProgressMaximum = 200000;
// The part of the bar that only "Complete" fills.
inline constexpr float kProgressForVerify = 10000;

// Progress added per record line, the nearest whole number to (189999 - N) / N, half to even.
long progressStep(long recordCount, float valueAfterCounting);
}  // namespace upgrade

// "START UPGRADE": replaces the RTU's main firmware with the upgrade file `file` (read from Text1
// as the button was pressed), up to four attempts. The file is checked at the first attempt,
// and every attempt sends what was checked. Returns whether it ended with "Complete".
// A blockSize from kMinBlockSize to kMaxBlockSize joins data records whose bytes follow one
// another into write frames of up to that many data bytes.
bool UpgradeFirmware(const OperationContext& op, const image::LoadedFile& file,
                     int blockSize = upgrade::kOneFramePerRecord);
// The same with the file at `path`, read once as it begins.
bool UpgradeFirmware(const OperationContext& op, const QString& path,
                     int blockSize = upgrade::kOneFramePerRecord);

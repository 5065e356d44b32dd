#pragma once

#include <QString>
#include <cstdint>

class Link;
class Panel;

namespace upgrading {
inline const QString kCheckingFile = QStringLiteral("Checking File");
inline const QString kErasingFlash = QStringLiteral("Erasing Flash");
inline const QString kEraseFailed = QStringLiteral("Erase Failed");
inline const QString kTransmittingFile = QStringLiteral("Transmitting File");
inline const QString kVerifyingFlash = QStringLiteral("Verifying Flash");
inline const QString kComplete = QStringLiteral("Complete");
inline const QString kUpgradeFailed = QStringLiteral("Upgrade Failed");
inline const QString kWrongFileType = QStringLiteral("Wrong File Type");
inline const QString kWorking = QStringLiteral("Working");

// Why an attempt failed, shown beside "Upgrade Failed". A send that was answered with anything
// but the acknowledgement was refused; one that failed (no reply in time) was not answered.
inline const QString kRegionSizeNotAnswered =
    QStringLiteral("The RTU did not answer the region-size request.");
inline const QString kRegionSizeNotValid =
    QStringLiteral("The RTU's reply to the region-size request is not valid.");
inline const QString kRegionSumNotAnswered =
    QStringLiteral("The RTU did not answer the region-sum check.");
inline const QString kRegionSumsDiffer =
    QStringLiteral("The RTU reports that the region sums differ.");
QString eraseNotAcknowledged(std::uint32_t sector, bool answered);
QString versionNotAcknowledged(int refused, int unanswered);
QString recordNotAcknowledged(int line, std::uint32_t address, int refused, int unanswered);

inline constexpr int kAttempts = 4;
inline constexpr int kSends = 3;
inline constexpr float kProgressMaximum = 200000;
// The part of the bar that only "Complete" fills.
inline constexpr float kProgressForVerify = 10000;

// Progress added per record line, the nearest whole number to (189999 - N) / N, half to even.
long progressStep(long recordCount, float valueAfterCounting);
// The RTU's region sum when every byte not written reads as erased flash (255): the low
// 16 bits of D + 255 * (1024 * K - W).
std::uint16_t expectedRegionSum(std::int64_t dataSum, std::int64_t written, int kilobytes);
}  // namespace upgrading

// "START UPGRADE": replaces the RTU's main firmware with the upgrade file named in Text1, up to
// four attempts. Returns whether it ended with "Complete".
bool UpgradeFirmware(Link& link, Panel& panel);

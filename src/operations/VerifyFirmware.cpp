/*
 * Compares the RTU's main firmware with an upgrade file and reports the outcome, sending requests
 * that read and check but never erase or write. The file is judged first, then the version word,
 * the region size and the region sum are asked for in that order, since the sum to expect depends
 * on the size the RTU reports. A request that gets no usable answer ends the run as Failed with a
 * reason, while an RTU that answers with another version or sum ends it as Different.
 */
#include "operations/VerifyFirmware.h"

#include <array>
#include <optional>

#include "image/RegionSum.h"
#include "image/UpgradeFile.h"
#include "operations/OperationEvents.h"
#include "operations/UpgradeFirmware.h"
#include "rtu/RtuClient.h"

namespace verification {

QString differenceText(const QString& rtuVersion, const QString& fileVersion, bool sumsAgree) {
    const QString sums = sumsAgree ? QStringLiteral("the region sums agree")
                                   : QStringLiteral("the region sums differ");
    // run() comes here with equal versions only when the sums differ, and the "but" of this
    // sentence relies on that.
    if (rtuVersion == fileVersion) {
        return QStringLiteral(
                   "The RTU runs version %1 like the file, but %2: its flash does not "
                   "hold this file.")
            .arg(rtuVersion, sums);
    }
    return QStringLiteral("The RTU runs version %1, the file holds %2; %3.")
        .arg(rtuVersion, fileVersion, sums);
}

}  // namespace verification

namespace {
using namespace verification;

// Keeps references to the client, the events and the file, so all three must outlive run().
class Verify {
public:
    Verify(const OperationContext& op, const image::LoadedFile& file)
        : m_rtu(op.rtu), m_events(op.events), m_file(file) {}

    Verdict run();

private:
    rtu::Result<int> regionKilobytes();
    Verdict fail(const QString& reason) {
        m_events.stage(kVerifyFailed, Colour::Red);
        m_events.failure(reason);
        return Verdict::Failed;
    }
    // No reason beside the status once the port is lost: its own text has been shown.
    Verdict fail(rtu::Status status, const QString& reason) {
        return fail(status == rtu::Status::PortLost ? QString() : reason);
    }

    rtu::RtuClient& m_rtu;
    OperationEvents& m_events;
    const image::LoadedFile& m_file;
    // Why the region size was not obtained; means something only after regionKilobytes() has
    // failed.
    QString m_reason;
};

rtu::Result<int> Verify::regionKilobytes() {
    // Silence is assumed first. The callback runs after each send, so one refused or unexpected
    // reply changes the reason, and a later send without a reply does not change it back.
    m_reason = upgrade::kRegionSizeNotAnswered;
    return m_rtu.regionSize(rtu::rules::kVerifyRegionSize, [this](rtu::Status status) {
        if (status == rtu::Status::Refused || status == rtu::Status::Unexpected) {
            m_reason = upgrade::kRegionSizeNotValid;
        }
    });
}

Verdict Verify::run() {
    m_events.stage(upgrade::kCheckingFile, Colour::Green);
    const image::ParsedFile& file = m_file.parsed;
    // A file that did not parse ends the run before anything is sent to the RTU. The warning
    // already tells why, so the failure carries no reason.
    if (file.status != image::ParseStatus::Ok) {
        m_events.warn(file.status == image::ParseStatus::WrongSignature ? upgrade::kWrongFileType
                                                                        : file.problem);
        return fail(QString());
    }
    m_events.stage(upgrade::kVerifyingFlash, Colour::Green);

    const auto version = m_rtu.readWord(rtu::kMainVersion, rtu::rules::kReadUntilConfirmed);
    if (!version.ok()) {
        return fail(version.status, kVersionNotRead);
    }
    const auto kilobytes = regionKilobytes();
    if (!kilobytes.ok()) {
        return fail(kilobytes.status, m_reason);
    }
    // The expected sum covers the region size the RTU has just given, not a constant.
    const auto sums = m_rtu.checkRegionSum(
        image::expectedRegionSum(image::writtenBytes(file.image), kilobytes.value),
        rtu::rules::kVerifyRegionSum);
    // Only silence or a lost port fails here. Any other status but Ok goes on as sums that differ.
    if (sums.status == rtu::Status::NoReply || sums.status == rtu::Status::PortLost) {
        return fail(sums.status, upgrade::kRegionSumNotAnswered);
    }
    const bool agree = sums.ok();

    const QString rtuVersion = image::versionText(version.value[0], version.value[1]);
    const QString fileVersion = image::versionText(file.image.version1, file.image.version2);
    if (agree && rtuVersion == fileVersion) {
        m_events.stage(kVerified, Colour::Green);
        return Verdict::Verified;
    }
    m_events.stage(kDifferent, Colour::Red);
    m_events.failure(differenceText(rtuVersion, fileVersion, agree));
    return Verdict::Different;
}
}  // namespace

verification::Verdict VerifyFirmware(const OperationContext& op, const image::LoadedFile& file) {
    return Verify(op, file).run();
}

// The loaded file is a temporary that lives until the inner call returns, long enough for the
// reference Verify keeps.
verification::Verdict VerifyFirmware(const OperationContext& op, const QString& path) {
    return VerifyFirmware(op, image::loadUpgradeFile(path));
}

#include "operations/VerifyFirmware.h"

#include <array>
#include <optional>

#include "image/RegionSum.h"
#include "image/UpgradeFile.h"
#include "link/Link.h"
#include "operations/BusyState.h"
#include "operations/ConfirmedRead.h"
#include "operations/Panel.h"
#include "operations/UpgradeFirmware.h"

namespace verifying {

QString differenceText(const QString& rtuVersion, const QString& fileVersion, bool sumsAgree) {
    const QString sums = sumsAgree ? QStringLiteral("the region sums agree")
                                   : QStringLiteral("the region sums differ");
    if (rtuVersion == fileVersion) {
        return QStringLiteral(
                   "The RTU runs version %1 like the file, but %2: its flash does not "
                   "hold this file.")
            .arg(rtuVersion, sums);
    }
    return QStringLiteral("The RTU runs version %1, the file holds %2; %3.")
        .arg(rtuVersion, fileVersion, sums);
}

}  // namespace verifying

namespace {
using namespace verifying;

class Verify {
public:
    Verify(Link& link, Panel& panel, const QString& path)
        : m_link(link), m_panel(panel), m_path(path) {}

    Verdict run();

private:
    // Every exchange waits for a quiet line: with no sequence numbers, a late reply followed by
    // the one asked for must fail the exchange rather than pass for the RTU's answer.
    rtu::Exchange exchange(QByteArray& request, int expectedLength, int timeoutSeconds) {
        return m_link.Transact(request, expectedLength, m_replyBytes, timeoutSeconds,
                               Link::ReplyEnd::AfterQuietLine);
    }
    std::optional<int> regionKilobytes();
    std::optional<bool> sumsAgree(std::uint16_t sum);
    Verdict fail(const QString& reason) {
        m_panel.setStatus(kVerifyFailed, Colour::Red);
        m_panel.setFailureReason(reason);
        return Verdict::Failed;
    }

    Link& m_link;
    Panel& m_panel;
    const QString m_path;
    ReplyBytes m_replyBytes{};
    QString m_reason;
};

std::optional<int> Verify::regionKilobytes() {
    m_reason = upgrading::kRegionSizeNotAnswered;
    for (int send = 0; send < rtu::kFrameTries && !m_link.portLost(); ++send) {
        QByteArray request = rtu::regionSizeFrame();
        const rtu::Verdict verdict = rtu::judgeDataReply(
            exchange(request, rtu::kRegionSizeLength, rtu::kUpgradeTimeoutSeconds), m_replyBytes);
        if (verdict == rtu::Verdict::Acknowledged) {
            return m_replyBytes[3];
        }
        if (verdict != rtu::Verdict::NoReply) {
            m_reason = upgrading::kRegionSizeNotValid;
        }
    }
    return std::nullopt;
}

std::optional<bool> Verify::sumsAgree(std::uint16_t sum) {
    for (int send = 0; send < rtu::kFrameTries && !m_link.portLost(); ++send) {
        QByteArray request = rtu::regionSumFrame(sum);
        const rtu::Verdict verdict = rtu::judgeRegionSum(
            exchange(request, rtu::kRegionSumLength, rtu::kRegionSumTimeoutSeconds), m_replyBytes);
        if (verdict != rtu::Verdict::NoReply) {
            return verdict == rtu::Verdict::Acknowledged;
        }
    }
    return std::nullopt;
}

Verdict Verify::run() {
    BusyState busy(m_link, m_panel);
    m_panel.setStatus(upgrading::kCheckingFile, Colour::Green);
    const image::ParsedFile file = image::readUpgradeFile(m_path);
    if (file.status != image::ParseStatus::Ok) {
        m_panel.warn(file.status == image::ParseStatus::WrongSignature ? upgrading::kWrongFileType
                                                                       : file.problem);
        return fail(QString());
    }
    m_panel.setStatus(upgrading::kVerifyingFlash, Colour::Green);
    m_link.processEvents();

    ConfirmedRead reader(m_link);
    const auto version = reader.word(rtu::kMainVersion, rtu::kFrameTries);
    if (!version) {
        return fail(m_link.portLost() ? QString() : kVersionNotRead);
    }
    const auto kilobytes = regionKilobytes();
    if (!kilobytes) {
        return fail(m_link.portLost() ? QString() : m_reason);
    }
    const auto agree =
        sumsAgree(image::expectedRegionSum(image::writtenBytes(file.image), *kilobytes));
    if (!agree) {
        return fail(m_link.portLost() ? QString() : upgrading::kRegionSumNotAnswered);
    }

    const QString rtuVersion = image::versionText((*version)[0], (*version)[1]);
    const QString fileVersion = image::versionText(file.image.version1, file.image.version2);
    if (*agree && rtuVersion == fileVersion) {
        m_panel.setStatus(kVerified, Colour::Green);
        return Verdict::Verified;
    }
    m_panel.setStatus(kDifferent, Colour::Red);
    m_panel.setFailureReason(differenceText(rtuVersion, fileVersion, *agree));
    return Verdict::Different;
}
}  // namespace

verifying::Verdict VerifyFirmware(Link& link, Panel& panel, const QString& path) {
    return Verify(link, panel, path).run();
}

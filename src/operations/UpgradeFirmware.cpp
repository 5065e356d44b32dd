#include "operations/UpgradeFirmware.h"

#include <cmath>
#include <functional>

#include "image/RegionSum.h"
#include "image/UpgradeFile.h"
#include "link/HexText.h"
#include "link/Link.h"
#include "operations/BusyState.h"
#include "operations/Panel.h"

namespace upgrading {

long progressStep(long recordCount, float valueAfterCounting) {
    const double share =
        (double(kProgressMaximum) - kProgressForVerify - valueAfterCounting) / double(recordCount);
    return std::lround(std::nearbyint(share));
}

namespace {
QString sendsNotAcknowledged(const QString& what, const SendTally& sends) {
    const int total = sends.refused + sends.unexpected + sends.unanswered;
    // One way for every send: said of all of them.
    if (sends.refused == total) {
        return QStringLiteral("refused all %1 sends of %2.").arg(total).arg(what);
    }
    if (sends.unanswered == total) {
        return QStringLiteral("did not answer any of the %1 sends of %2.").arg(total).arg(what);
    }
    if (sends.unexpected == total) {
        return QStringLiteral("gave an unexpected reply to all %1 sends of %2.")
            .arg(total)
            .arg(what);
    }
    QStringList ways;
    if (sends.refused > 0) {
        ways << QStringLiteral("refused %1").arg(sends.refused);
    }
    if (sends.unexpected > 0) {
        ways << QStringLiteral("gave an unexpected reply to %1").arg(sends.unexpected);
    }
    if (sends.unanswered > 0) {
        ways << QStringLiteral("did not answer %1").arg(sends.unanswered);
    }
    const QString last = ways.takeLast();
    return QStringLiteral("%1 and %2 of the %3 sends of %4.")
        .arg(ways.join(QStringLiteral(", ")), last)
        .arg(total)
        .arg(what);
}
}  // namespace

void SendTally::count(rtu::Verdict verdict) {
    switch (verdict) {
        case rtu::Verdict::Acknowledged:
            break;
        case rtu::Verdict::Refused:
            ++refused;
            break;
        case rtu::Verdict::Unexpected:
            ++unexpected;
            break;
        case rtu::Verdict::NoReply:
            ++unanswered;
            break;
    }
}

QString eraseNotAcknowledged(std::uint32_t sector, rtu::Verdict verdict) {
    const QString text =
        verdict == rtu::Verdict::Refused
            ? QStringLiteral("The RTU refused to erase the sector at %1.")
        : verdict == rtu::Verdict::Unexpected
            ? QStringLiteral("The RTU gave an unexpected reply to the erase of the sector at %1.")
            : QStringLiteral("The RTU did not answer the erase of the sector at %1.");
    return text.arg(hex::address(sector));
}

QString versionNotAcknowledged(const SendTally& sends) {
    return QStringLiteral("The RTU ") +
           sendsNotAcknowledged(
               QStringLiteral("the version word at %1").arg(hex::address(rtu::kMainVersion)),
               sends);
}

QString recordNotAcknowledged(int line, std::uint32_t address, const SendTally& sends) {
    return QStringLiteral("Line %1: the RTU ").arg(line) +
           sendsNotAcknowledged(QStringLiteral("the record at %1").arg(hex::address(address)),
                                sends);
}

QString joinedRecordsNotAcknowledged(int firstLine, int lastLine, std::uint32_t address, int bytes,
                                     const SendTally& sends) {
    return QStringLiteral("Lines %1 to %2: the RTU ").arg(firstLine).arg(lastLine) +
           sendsNotAcknowledged(QStringLiteral("the %1 bytes of these records at %2 in one frame")
                                    .arg(bytes)
                                    .arg(hex::address(address)),
                                sends);
}

std::optional<int> parseBlockSize(const QString& text) {
    bool ok = false;
    const int size = text.trimmed().toInt(&ok);
    if (!ok || size < kMinBlockSize || size > kMaxBlockSize) {
        return std::nullopt;
    }
    return size;
}

QString badBlockSize(const QString& text) {
    return QStringLiteral("\"%1\" is not a block size: a whole number from %2 to %3 is needed.")
        .arg(text)
        .arg(kMinBlockSize)
        .arg(kMaxBlockSize);
}

}  // namespace upgrading

namespace {
using namespace upgrading;
using rtu::Verdict;

class Upgrade {
public:
    Upgrade(Link& link, Panel& panel, const QString& path, int blockSize)
        : m_link(link), m_panel(panel), m_path(path), m_blockSize(blockSize) {}

    bool run();

private:
    // Stop: the file is refused or the port is gone; no further attempt can help.
    AttemptOutcome attempt(const QString& attemptText);
    bool readFile();
    bool erase();
    bool transmit(const image::UpgradeImage& image);
    bool verify();
    bool sendWithTries(const QByteArray& frame,
                       const std::function<QString(const SendTally&)>& reason);
    rtu::Exchange exchange(QByteArray& request, int expectedLength, int timeoutSeconds,
                           Link::ReplyEnd end = Link::ReplyEnd::AtLength);
    rtu::Verdict acknowledged(QByteArray frame, int timeoutSeconds);
    bool joins(const image::Record& next, std::uint32_t frameAddress, qsizetype frameBytes) const;
    void advanceProgress() {
        const float next = m_progress + float(m_step);
        setProgress(next > kProgressMaximum ? kProgressMaximum - 100 : next);
    }
    void setProgress(float value) {
        m_progress = value;
        m_panel.setProgressValue(value);
    }
    void status(const QString& text, Colour colour, bool letEventsRun = true) {
        m_panel.setStatus(text, colour);
        if (letEventsRun) {
            m_link.processEvents();
        }
    }

    Link& m_link;
    Panel& m_panel;
    const QString m_path;
    const int m_blockSize;
    // Read at the first attempt: a file changed or gone after the first erase must not change
    // or stop what the retries send.
    std::optional<image::UpgradeImage> m_image;
    ReplyBytes m_replyBytes{};
    float m_progress = 0;
    long m_step = 0;
    std::int64_t m_written = 0;
    std::int64_t m_dataSum = 0;
    QString m_reason;
};

bool Upgrade::run() {
    BusyState busy(m_link, m_panel);
    return runAttempts(
        kAttemptPlan, [this](const QString& attemptText) { return attempt(attemptText); },
        [this](bool) {
            setProgress(kProgressMaximum);
            status(kUpgradeFailed, Colour::Red);
            m_panel.setFailureReason(m_reason);
        });
}

bool Upgrade::readFile() {
    // The whole file is checked before the first erase: a file that cannot be sent must never
    // leave the RTU erased.
    const image::ParsedFile file = image::readUpgradeFile(m_path);
    if (file.status != image::ParseStatus::Ok) {
        m_panel.warn(file.status == image::ParseStatus::WrongSignature ? kWrongFileType
                                                                       : file.problem);
        return false;
    }
    m_image = file.image;
    return true;
}

AttemptOutcome Upgrade::attempt(const QString& attemptText) {
    m_written = 0;
    m_dataSum = 0;
    m_step = 0;
    m_reason.clear();
    m_panel.setProgressMaximum(kProgressMaximum);
    status(kCheckingFile, Colour::Green, false);
    setProgress(1);

    if (!m_image && !readFile()) {
        setProgress(kProgressMaximum);
        status(kUpgradeFailed, Colour::Red);
        return AttemptOutcome::Stop;
    }
    const auto recordCount = long(m_image->records.size());
    setProgress(m_progress + float(recordCount));
    m_step = progressStep(recordCount, m_progress);

    m_panel.setAttempt(attemptText);
    status(kErasingFlash, Colour::Green);

    if (erase() && transmit(*m_image) && verify()) {
        return AttemptOutcome::Complete;
    }
    if (m_link.portLost()) {
        // The failed exchange has shown the port's text; every further one would fail alike.
        setProgress(kProgressMaximum);
        status(kUpgradeFailed, Colour::Red);
        return AttemptOutcome::Stop;
    }
    return AttemptOutcome::Failed;
}

rtu::Exchange Upgrade::exchange(QByteArray& request, int expectedLength, int timeoutSeconds,
                                Link::ReplyEnd end) {
    return m_link.Transact(request, expectedLength, m_replyBytes, timeoutSeconds, end);
}

rtu::Verdict Upgrade::acknowledged(QByteArray frame, int timeoutSeconds) {
    return rtu::judgeAcknowledgement(exchange(frame, rtu::kAckLength, timeoutSeconds),
                                     m_replyBytes);
}

bool Upgrade::erase() {
    for (std::uint32_t sector : {rtu::kFirmwareSectorLow, rtu::kFirmwareSectorHigh}) {
        const Verdict verdict =
            acknowledged(rtu::eraseSectorFrame(sector), rtu::kUpgradeTimeoutSeconds);
        if (m_link.portLost()) {
            return false;
        }
        if (verdict != Verdict::Acknowledged) {
            m_reason += (m_reason.isEmpty() ? QString() : QStringLiteral(" ")) +
                        eraseNotAcknowledged(sector, verdict);
            status(kEraseFailed, Colour::Red);
        }
    }
    return m_reason.isEmpty();
}

bool Upgrade::sendWithTries(const QByteArray& frame,
                            const std::function<QString(const SendTally&)>& reason) {
    SendTally sends;
    for (int send = 0; send < rtu::kFrameTries; ++send) {
        const Verdict verdict = acknowledged(frame, rtu::kUpgradeTimeoutSeconds);
        if (verdict == Verdict::Acknowledged) {
            return true;
        }
        if (m_link.portLost()) {
            return false;
        }
        sends.count(verdict);
    }
    m_reason = reason(sends);
    return false;
}

bool Upgrade::transmit(const image::UpgradeImage& file) {
    status(kTransmittingFile, Colour::Green);
    const std::int64_t total = image::writtenBytes(file).count;
    m_panel.setTransferred(0, total);
    QByteArray version;
    version.append(char(file.version1));
    version.append(char(file.version2));
    m_written += 2;
    m_dataSum += file.version1 + file.version2;
    if (!sendWithTries(rtu::writeBytesFrame(rtu::kMainVersion, version), versionNotAcknowledged)) {
        return false;
    }

    const std::vector<image::Record>& records = file.records;
    for (std::size_t first = 0; first < records.size();) {
        const image::Record& record = records[first];
        std::size_t end = first + 1;
        if (record.kind == image::Record::Kind::Data) {
            QByteArray data = record.data;
            while (end < records.size() && joins(records[end], record.address, data.size())) {
                data += records[end].data;
                ++end;
            }
            for (char byte : data) {
                m_dataSum += std::uint8_t(byte);
            }
            m_written += data.size();
            const int lastLine = records[end - 1].line;
            const auto reason = [&record, lastLine,
                                 bytes = int(data.size())](const SendTally& sends) {
                return lastLine == record.line
                           ? recordNotAcknowledged(record.line, record.address, sends)
                           : joinedRecordsNotAcknowledged(record.line, lastLine, record.address,
                                                          bytes, sends);
            };
            if (!sendWithTries(rtu::writeBytesFrame(record.address, data), reason)) {
                return false;
            }
            m_panel.setTransferred(m_written, total);
        }
        for (; first < end; ++first) {
            advanceProgress();
        }
    }
    return true;
}

// Only data records that go on exactly where the frame ends, under the same upper address byte,
// join it: the frame carries one start address and the RTU writes its bytes one after another.
bool Upgrade::joins(const image::Record& next, std::uint32_t frameAddress,
                    qsizetype frameBytes) const {
    return m_blockSize != kOneFramePerRecord && next.kind == image::Record::Kind::Data &&
           next.address == frameAddress + std::uint32_t(frameBytes) &&
           (next.address >> 16) == (frameAddress >> 16) &&
           frameBytes + next.data.size() <= m_blockSize;
}

bool Upgrade::verify() {
    status(kVerifyingFlash, Colour::Green);
    QByteArray sizeRequest = rtu::regionSizeFrame();
    // A stray byte behind the region replies must not pass for the RTU's verdict: both wait for
    // a quiet line. The writes do not; an acknowledgement names no frame, the region sum decides.
    const Verdict size =
        rtu::judgeDataReply(exchange(sizeRequest, rtu::kRegionSizeLength,
                                     rtu::kUpgradeTimeoutSeconds, Link::ReplyEnd::AfterQuietLine),
                            m_replyBytes);
    if (size == Verdict::NoReply) {
        m_reason = kRegionSizeNotAnswered;
        return false;
    }
    if (size != Verdict::Acknowledged) {
        m_reason = kRegionSizeNotValid;
        return false;
    }
    const std::uint16_t sum = image::expectedRegionSum(m_dataSum, m_written, m_replyBytes[3]);
    QByteArray sumRequest = rtu::regionSumFrame(sum);
    const Verdict sums =
        rtu::judgeRegionSum(exchange(sumRequest, rtu::kRegionSumLength,
                                     rtu::kRegionSumTimeoutSeconds, Link::ReplyEnd::AfterQuietLine),
                            m_replyBytes);
    if (sums == Verdict::NoReply) {
        m_reason = kRegionSumNotAnswered;
        return false;
    }
    if (sums != Verdict::Acknowledged) {
        m_reason = sums == Verdict::Refused ? kRegionSumsDiffer : kRegionSumNotValid;
        return false;
    }
    setProgress(kProgressMaximum);
    status(kComplete, Colour::Green);
    return true;
}
}  // namespace

bool UpgradeFirmware(Link& link, Panel& panel, const QString& path, int blockSize) {
    return Upgrade(link, panel, path, blockSize).run();
}

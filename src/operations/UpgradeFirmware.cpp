#include "operations/UpgradeFirmware.h"

#include <cmath>

#include "link/Link.h"
#include "operations/BusyState.h"
#include "operations/Panel.h"
#include "operations/UpgradeFile.h"

namespace upgrading {

long progressStep(long recordCount, float valueAfterCounting) {
    const double share = (double(kProgressMaximum) - kProgressForVerify - valueAfterCounting) /
                         double(recordCount);
    return std::lround(std::nearbyint(share));
}

std::uint16_t expectedRegionSum(std::int64_t dataSum, std::int64_t written, int kilobytes) {
    const std::int64_t total = dataSum + 255 * (1024 * std::int64_t(kilobytes) - written);
    return static_cast<std::uint16_t>(total & 0xFFFF);
}

}  // namespace upgrading

namespace {
using namespace upgrading;

constexpr int kWriteTimeoutSeconds = 3;
constexpr int kRegionSumTimeoutSeconds = 10;

class Upgrade {
public:
    Upgrade(Link& link, Panel& panel) : m_link(link), m_panel(panel) {}

    bool run();

private:
    enum class Outcome { Complete, Failed, Stop };

    Outcome attempt(int counter);
    bool erase();
    bool transmit(const upgrade::Image& image);
    bool verify();
    bool sendWithTries(const QByteArray& frame);
    bool acknowledged(QByteArray frame, int timeoutSeconds);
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
    ReplyBytes m_replyBytes{};
    float m_progress = 0;
    long m_step = 0;
    std::int64_t m_written = 0;
    std::int64_t m_dataSum = 0;
};

bool Upgrade::run() {
    BusyState busy(m_link, m_panel);
    for (int counter = 0; counter < kAttempts;) {
        switch (attempt(counter)) {
            case Outcome::Complete:
                return true;
            case Outcome::Stop:
                return false;
            case Outcome::Failed:
                ++counter;
                setProgress(kProgressMaximum);
                status(kUpgradeFailed, Colour::Red);
                break;
        }
    }
    return false;
}

Upgrade::Outcome Upgrade::attempt(int counter) {
    m_written = 0;
    m_dataSum = 0;
    m_step = 0;
    m_panel.setProgressMaximum(kProgressMaximum);
    status(kCheckingFile, Colour::Green, false);
    setProgress(1);

    // The whole file is checked before the first erase: a file that cannot be sent must never
    // leave the RTU erased.
    const upgrade::ReadResult file = upgrade::readUpgradeFile(m_panel.text(Field::UpgradeFile));
    if (file.status != upgrade::ReadStatus::Ok) {
        m_panel.warn(file.status == upgrade::ReadStatus::WrongSignature ? kWrongFileType
                                                                        : file.problem);
        setProgress(kProgressMaximum);
        status(kUpgradeFailed, Colour::Red);
        return Outcome::Stop;
    }
    const auto recordCount = long(file.image.records.size());
    setProgress(m_progress + float(recordCount));
    m_step = progressStep(recordCount, m_progress);

    m_panel.setAttempt(counter == 0 ? kWorking : retryText(counter));
    status(kErasingFlash, Colour::Green);

    if (!erase() || !transmit(file.image) || !verify()) {
        return Outcome::Failed;
    }
    return Outcome::Complete;
}

bool Upgrade::acknowledged(QByteArray frame, int timeoutSeconds) {
    m_link.Transact(frame, rtu::kAckLength, m_replyBytes, timeoutSeconds);
    return rtu::isAcknowledgement(frame, m_replyBytes);
}

bool Upgrade::erase() {
    bool erased = true;
    for (std::uint32_t sector : {rtu::kFirmwareSectorLow, rtu::kFirmwareSectorHigh}) {
        if (!acknowledged(rtu::eraseSectorFrame(sector), kWriteTimeoutSeconds)) {
            erased = false;
            status(kEraseFailed, Colour::Red);
        }
    }
    return erased;
}

bool Upgrade::sendWithTries(const QByteArray& frame) {
    for (int send = 0; send < kSends; ++send) {
        if (acknowledged(frame, kWriteTimeoutSeconds)) {
            return true;
        }
    }
    return false;
}

bool Upgrade::transmit(const upgrade::Image& image) {
    status(kTransmittingFile, Colour::Green);
    QByteArray version;
    version.append(char(image.version1));
    version.append(char(image.version2));
    m_written += 2;
    m_dataSum += image.version1 + image.version2;
    if (!sendWithTries(rtu::writeBytesFrame(rtu::kMainVersion, version))) {
        return false;
    }

    std::uint32_t upperAddress = 0;
    for (const upgrade::Record& record : image.records) {
        switch (record.kind) {
            case upgrade::Record::Kind::Segment:
                upperAddress = record.upperAddress;
                break;
            case upgrade::Record::Kind::EndOfFile:
                break;
            case upgrade::Record::Kind::Data: {
                for (char byte : record.data) {
                    m_dataSum += std::uint8_t(byte);
                }
                m_written += record.data.size();
                const std::uint32_t address =
                    (upperAddress << 16) | (std::uint32_t(record.offsetHigh) << 8) | record.offsetLow;
                if (!sendWithTries(rtu::writeBytesFrame(address, record.data))) {
                    return false;
                }
                break;
            }
        }
        const float next = m_progress + float(m_step);
        setProgress(next > kProgressMaximum ? kProgressMaximum - 100 : next);
    }
    return true;
}

bool Upgrade::verify() {
    status(kVerifyingFlash, Colour::Green);
    QByteArray sizeRequest = rtu::regionSizeFrame();
    m_link.Transact(sizeRequest, rtu::kRegionSizeLength, m_replyBytes, kWriteTimeoutSeconds);
    if (!rtu::isRegionSizeReply(sizeRequest, m_replyBytes)) {
        return false;
    }
    const std::uint16_t sum = expectedRegionSum(m_dataSum, m_written, m_replyBytes[3]);
    QByteArray sumRequest = rtu::regionSumFrame(sum);
    m_link.Transact(sumRequest, rtu::kRegionSumLength, m_replyBytes, kRegionSumTimeoutSeconds);
    if (!rtu::isRegionSumMatch(sumRequest, m_replyBytes)) {
        return false;
    }
    setProgress(kProgressMaximum);
    status(kComplete, Colour::Green);
    return true;
}
}  // namespace

bool UpgradeFirmware(Link& link, Panel& panel) { return Upgrade(link, panel).run(); }

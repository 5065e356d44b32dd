/*
 * Replaces an RTU's firmware and words the reasons when that fails. An Upgrade object serves one
 * job: run() hands attempt() to runAttempts, and an attempt erases both sectors, writes the
 * version word and the records, and has the RTU check a sum. Verification uses the byte count and
 * byte sum that transmission collected, so the order is fixed. m_reason carries a failure's text
 * from the failing step to the report. What is known of the port and the erase outlasts an
 * attempt, while counts and reason start afresh. The block size decides whether adjoining records
 * share a frame.
 */
#include "operations/UpgradeFirmware.h"

#include <QSettings>
#include <cmath>
#include <functional>

#include "image/RegionSum.h"
#include "image/UpgradeFile.h"
#include "operations/OperationEvents.h"
#include "rtu/HexText.h"

namespace upgrade {

// Shares out the progress left after counting the records, less the part kept for verification,
// evenly over the records. The count is a divisor and must not be zero.
long progressStep(long recordCount, float valueAfterCounting) {
    const double share =
        (double(kProgressMaximum) - kProgressForVerify - valueAfterCounting) / double(recordCount);
    // In the default rounding mode nearbyint takes ties to the even number, so 2.5 gives 2 where
    // lround alone would give 3. lround then only converts the type.
    return std::lround(std::nearbyint(share));
}

namespace {
// Returns the rest of a sentence from its verb on; the callers put the RTU, and where known the
// lines, in front.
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
    // No single kind equals the total here, so at least two counts are above zero and the list has
    // an entry to take off and one to join. Two refusals and one missing answer give "refused 2
    // and did not answer 1 of the 3 sends of ...".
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

// Only the three ways of not acknowledging a send are counted. There is no default branch, so a
// compiler can warn when a status is added.
void SendTally::count(rtu::Status status) {
    switch (status) {
        case rtu::Status::Refused:
            ++refused;
            break;
        case rtu::Status::Unexpected:
            ++unexpected;
            break;
        case rtu::Status::NoReply:
            ++unanswered;
            break;
        case rtu::Status::Ok:
        case rtu::Status::Unconfirmed:
        case rtu::Status::PortLost:
            break;
    }
}

// A status other than Refused and Unexpected is worded as a missing answer; erase() has ruled out
// a lost port before it asks for this text.
QString eraseNotAcknowledged(std::uint32_t sector, rtu::Status status) {
    const QString text =
        status == rtu::Status::Refused
            ? QStringLiteral("The RTU refused to erase the sector at %1.")
        : status == rtu::Status::Unexpected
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

// Spaces around the number are accepted and both limits are valid sizes. Empty text, fractions and
// numbers too large for an int fail in toInt.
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

// A setting that was never stored gives the default silently; only a stored value that cannot be
// used is reported. `warn` must be callable, since it is called without a check.
int storedBlockSize(const std::function<void(const QString&)>& warn) {
    const QVariant value = QSettings().value(kBlockSizeSetting);
    if (!value.isValid()) {
        return kOneFramePerRecord;
    }
    const QString text = value.toString();
    if (const std::optional<int> size = parseBlockSize(text)) {
        return *size;
    }
    warn(QStringLiteral("Stored setting %1: %2 Each record is sent in a frame of its own.")
             .arg(kBlockSizeSetting, badBlockSize(text)));
    return kOneFramePerRecord;
}

}  // namespace upgrade

namespace {
using namespace upgrade;
using rtu::Status;

// Holds references to the context and the file, so both must outlive the object.
class Upgrade {
public:
    Upgrade(const OperationContext& op, const image::LoadedFile& file, int blockSize)
        : m_op(op), m_rtu(op.rtu), m_events(op.events), m_file(file), m_blockSize(blockSize) {}

    bool run();

private:
    // Stop: the file is refused or the port is gone; no further attempt can help.
    AttemptOutcome attempt(const QString& attemptText);
    bool checkFile();
    // Before each erase: false when the change may not begin.
    bool mayChange();
    bool erase();
    bool transmit(const image::UpgradeImage& image);
    bool verify();
    // `reason` is called only when the write fails while the port is still there, after the sends
    // have been tallied.
    bool write(std::uint32_t address, const QByteArray& data,
               const std::function<QString(const SendTally&)>& reason);
    // Whether the call succeeded; a port lost in it ends every further attempt.
    bool succeeded(Status status) {
        // Once set, the flag stays set: a later success does not clear it.
        m_lost = m_lost || status == Status::PortLost;
        return status == Status::Ok;
    }
    bool joins(const image::Record& next, std::uint32_t frameAddress, qsizetype frameBytes) const;
    void advanceProgress() {
        const float next = m_progress + float(m_step);
        // Rounded steps can add up to more than the maximum, so the bar is held 100 short of its
        // end until verification or a failure sets it there.
        setProgress(next > kProgressMaximum ? kProgressMaximum - 100 : next);
    }
    void setProgress(float value) {
        m_progress = value;
        m_events.progress(double(value) / kProgressMaximum);
    }
    void status(const QString& text, Colour colour) { m_events.stage(text, colour); }

    const OperationContext& m_op;
    rtu::RtuClient& m_rtu;
    OperationEvents& m_events;
    // Read once, before the job began: every attempt sends these bytes, whatever the path
    // holds by now.
    const image::LoadedFile& m_file;
    const int m_blockSize;
    // Null until checkFile() has accepted the file; it then stays set, so later attempts skip the
    // check.
    const image::UpgradeImage* m_image = nullptr;
    bool m_lost = false;
    // Set when beforeChange() refuses; attempt() then answers Stop instead of Failed.
    bool m_mayNotChange = false;
    // An erase acknowledged; one that may have been carried out without a word (a refusal is
    // none).
    bool m_erased = false;
    bool m_mayBeErased = false;
    float m_progress = 0;
    long m_step = 0;
    // The bytes of the current attempt and their sum, the version word included; verify() needs
    // both.
    std::int64_t m_written = 0;
    std::int64_t m_dataSum = 0;
    QString m_reason;
};

bool Upgrade::run() {
    const bool complete = runAttempts(
        kAttemptPlan, [this](const QString& attemptText) { return attempt(attemptText); },
        [this](bool) {
            setProgress(kProgressMaximum);
            status(kUpgradeFailed, Colour::Red);
            // The reason is still that of the last attempt, since only the start of another one
            // clears it.
            m_events.failure(m_reason);
        });
    // An unanswered erase on a line that never answered most likely never reached the RTU: the
    // line's trouble is the news then.
    if (!complete && (m_erased || (m_mayBeErased && m_rtu.heard().framed > 0))) {
        // An acknowledged erase is certain, so it takes precedence over the text for a possible
        // one.
        m_events.nextStep(m_erased ? kFirmwareErased : kFirmwareMayBeErased);
    }
    return complete;
}

bool Upgrade::checkFile() {
    // The whole file is checked before the first erase: a file that cannot be sent must never
    // leave the RTU erased.
    const image::ParsedFile& file = m_file.parsed;
    if (file.status != image::ParseStatus::Ok) {
        m_events.warn(file.status == image::ParseStatus::WrongSignature ? kWrongFileType
                                                                        : file.problem);
        return false;
    }
    m_image = &file.image;
    return true;
}

AttemptOutcome Upgrade::attempt(const QString& attemptText) {
    // m_erased, m_mayBeErased and m_lost are deliberately not reset: an erase in an earlier
    // attempt still matters to the operator at the end.
    m_written = 0;
    m_dataSum = 0;
    m_step = 0;
    m_reason.clear();
    status(kCheckingFile, Colour::Green);
    setProgress(1);

    if (!m_image && !checkFile()) {
        setProgress(kProgressMaximum);
        status(kUpgradeFailed, Colour::Red);
        return AttemptOutcome::Stop;
    }
    const auto recordCount = long(m_image->records.size());
    // Counting the records moves the bar by one for each: 500 records take it from 1 to 501. The
    // step is worked out afterwards, because it divides what is left from there.
    setProgress(m_progress + float(recordCount));
    m_step = progressStep(recordCount, m_progress);

    m_events.attempt(attemptText);
    status(kErasingFlash, Colour::Green);

    // Each step runs only if the one before it succeeded, so nothing is written unless both
    // sectors acknowledged their erase.
    if (erase() && transmit(*m_image) && verify()) {
        return AttemptOutcome::Complete;
    }
    if (m_lost || m_mayNotChange) {
        // The failed exchange has shown the port's text; every further one would fail alike.
        setProgress(kProgressMaximum);
        status(kUpgradeFailed, Colour::Red);
        return AttemptOutcome::Stop;
    }
    return AttemptOutcome::Failed;
}

bool Upgrade::mayChange() {
    // The record identifies the RTU at the first call only.
    QString refusal;
    if (!beforeChange(m_op, &refusal)) {
        m_mayNotChange = true;
        m_events.warn(refusal);
        return false;
    }
    return true;
}

bool Upgrade::erase() {
    if (!mayChange()) {
        return false;
    }
    for (std::uint32_t sector : {rtu::kFirmwareSectorLow, rtu::kFirmwareSectorHigh}) {
        const Status erased = m_rtu.eraseSector(sector, rtu::rules::kUpgradeErase).status;
        // Noted before the result is judged: an erase may have been carried out even if its reply
        // was lost, garbled or cut off with the port.
        m_mayBeErased = m_mayBeErased || erased != Status::Refused;
        if (succeeded(erased)) {
            m_erased = true;
            continue;
        }
        if (m_lost) {
            return false;
        }
        // After a failure that leaves the port open the loop goes on to the other sector, so the
        // reason can name both.
        m_reason += (m_reason.isEmpty() ? QString() : QStringLiteral(" ")) +
                    eraseNotAcknowledged(sector, erased);
        status(kEraseFailed, Colour::Red);
    }
    // An empty reason means that both erases were acknowledged. This relies on attempt() having
    // cleared it.
    return m_reason.isEmpty();
}

bool Upgrade::write(std::uint32_t address, const QByteArray& data,
                    const std::function<QString(const SendTally&)>& reason) {
    SendTally sends;
    const auto count = [&sends](Status send) { sends.count(send); };
    if (succeeded(m_rtu.writeBytes(address, data, rtu::rules::kUpgradeWrite, count).status)) {
        return true;
    }
    // With a lost port the tally would say nothing useful about the RTU, so no reason is made from
    // it.
    if (!m_lost) {
        m_reason = reason(sends);
    }
    return false;
}

bool Upgrade::transmit(const image::UpgradeImage& file) {
    status(kTransmittingFile, Colour::Green);
    const std::int64_t total = image::writtenBytes(file).count;
    m_events.transferred(0, total);
    QByteArray version;
    version.append(char(file.version1));
    version.append(char(file.version2));
    // The version word lies outside the records, so its two bytes are added to count and sum by
    // hand; version bytes 0x01 and 0x02 add 3 to the sum.
    m_written += 2;
    m_dataSum += file.version1 + file.version2;
    if (!write(rtu::kMainVersion, version, versionNotAcknowledged)) {
        return false;
    }

    const std::vector<image::Record>& records = file.records;
    // `first` moves in the inner loop at the bottom, past all records that went into the frame.
    for (std::size_t first = 0; first < records.size();) {
        const image::Record& record = records[first];
        std::size_t end = first + 1;
        if (record.kind == image::Record::Kind::Data) {
            QByteArray data = record.data;
            // The frame keeps the first record's address while its size grows. With a block size
            // of 32 and records of 16 bytes at 0x1000, 0x1010 and 0x1020, the first two fill one
            // frame and the third, which would make 48, starts the next.
            while (end < records.size() && joins(records[end], record.address, data.size())) {
                data += records[end].data;
                ++end;
            }
            for (char byte : data) {
                // Where char is signed, a byte of 0xFF would add -1 without the cast; it has to
                // add 255.
                m_dataSum += std::uint8_t(byte);
            }
            // Counted before the write; if that fails, the next attempt starts again from zero.
            m_written += data.size();
            const int lastLine = records[end - 1].line;
            // The record is captured by reference, which is enough because write() uses the
            // function only while it runs.
            const auto reason = [&record, lastLine,
                                 bytes = int(data.size())](const SendTally& sends) {
                return lastLine == record.line
                           ? recordNotAcknowledged(record.line, record.address, sends)
                           : joinedRecordsNotAcknowledged(record.line, lastLine, record.address,
                                                          bytes, sends);
            };
            if (!write(record.address, data, reason)) {
                return false;
            }
            m_events.transferred(m_written, total);
        }
        // Progress moves once for each record, also for joined ones and for those that send
        // nothing, because the step was divided by the number of all records.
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
    // A frame at 0x01FFF0 with 16 bytes ends at 0x020000. A record there follows on directly, but
    // its upper address byte is 2 and not 1, so it gets a frame of its own.
    return m_blockSize != kOneFramePerRecord && next.kind == image::Record::Kind::Data &&
           next.address == frameAddress + std::uint32_t(frameBytes) &&
           (next.address >> 16) == (frameAddress >> 16) &&
           frameBytes + next.data.size() <= m_blockSize;
}

bool Upgrade::verify() {
    status(kVerifyingFlash, Colour::Green);
    const rtu::Result<int> size = m_rtu.regionSize(rtu::rules::kUpgradeRegionSize);
    if (!succeeded(size.status)) {
        m_reason = size.status == Status::NoReply ? kRegionSizeNotAnswered : kRegionSizeNotValid;
        return false;
    }
    // The size comes from the RTU's answer, so the sum can be worked out only after that query has
    // succeeded.
    const std::uint16_t sum = image::expectedRegionSum(m_dataSum, m_written, size.value);
    const Status sums = m_rtu.checkRegionSum(sum, rtu::rules::kUpgradeRegionSum).status;
    if (!succeeded(sums)) {
        // A refusal is read differently here than for a write: it is reported as sums that differ,
        // not as a rejected command.
        m_reason = sums == Status::NoReply   ? kRegionSumNotAnswered
                   : sums == Status::Refused ? kRegionSumsDiffer
                                             : kRegionSumNotValid;
        return false;
    }
    setProgress(kProgressMaximum);
    status(kComplete, Colour::Green);
    return true;
}
}  // namespace

bool UpgradeFirmware(const OperationContext& op, const image::LoadedFile& file, int blockSize) {
    // A new object for each call, so no flag or count carries over from an earlier upgrade.
    return Upgrade(op, file, blockSize).run();
}

bool UpgradeFirmware(const OperationContext& op, const QString& path, int blockSize) {
    // The loaded file is a temporary that lives until the whole call has returned, so the
    // reference kept by Upgrade stays valid through all attempts.
    return UpgradeFirmware(op, image::loadUpgradeFile(path), blockSize);
}

#include "operations/BackupFirmware.h"

#include <QDir>
#include <QSaveFile>

#include "image/RegionSum.h"
#include "image/UpgradeWriter.h"
#include "operations/OperationEvents.h"
#include "rtu/HexText.h"
#include "rtu/RtuClient.h"

namespace backup {

QString rangeProblem(const Range& range) {
    if (range.first < rtu::kUpgradeRegionFirst || range.last > rtu::kUpgradeRegionLast ||
        range.first > range.last) {
        return QStringLiteral("The range must lie within %1 to %2.")
            .arg(hex::address(rtu::kUpgradeRegionFirst), hex::address(rtu::kUpgradeRegionLast));
    }
    if (range.first % 2 != 0 || range.last % 2 != 1) {
        return QStringLiteral(
            "The range must hold whole words: an even first address and an odd "
            "last one.");
    }
    return {};
}

QString wordNotRead(std::uint32_t address) {
    return QStringLiteral(
               "The word at %1 could not be read twice alike in %2 tries; no file was "
               "written.")
        .arg(hex::address(address))
        .arg(rtu::rules::kFrameTries);
}

}  // namespace backup

bool BackupFirmware(const OperationContext& op, const QString& path, backup::Range range) {
    using namespace backup;
    rtu::RtuClient& client = op.rtu;
    OperationEvents& events = op.events;
    const auto fail = [&events](const QString& reason) {
        events.stage(kBackupFailed, Colour::Red);
        events.failure(reason);
        return false;
    };

    events.stage(kReadingVersion, Colour::Green);
    const auto version = client.readWord(rtu::kMainVersion, rtu::rules::kReadUntilConfirmed);
    if (!version.ok()) {
        return fail(version.status == rtu::Status::PortLost ? QString()
                                                            : wordNotRead(rtu::kMainVersion));
    }

    // Only the whole region has a proof: the RTU's own sum over what was read. A range has none:
    // a word whose reply is corrupted past its leading 02 (the reply has no checksum), or a late
    // reply that lands alone in the exchange after one that lost its own, would go into its
    // file unseen. When the region's size cannot be had, every word is read twice.
    const bool wholeRegion =
        range.first == rtu::kUpgradeRegionFirst && range.last == rtu::kUpgradeRegionLast;
    bool proof = false;
    if (wholeRegion) {
        const auto size = client.regionSize(rtu::rules::kVerifyRegionSize);
        if (size.status == rtu::Status::PortLost) {
            return fail(QString());
        }
        proof = size.ok() && size.value == rtu::kRegionKilobytes;
    }
    // The version word and the word past it close the summed region.
    QByteArray closing;
    if (proof) {
        const std::uint32_t tail = rtu::kMainVersion + 2;
        const auto tailWord = client.readWord(tail, rtu::rules::kReadUntilConfirmed);
        if (!tailWord.ok()) {
            return fail(tailWord.status == rtu::Status::PortLost ? QString() : wordNotRead(tail));
        }
        closing = QByteArray() + char(version.value[0]) + char(version.value[1]) +
                  char(tailWord.value[0]) + char(tailWord.value[1]);
    }

    events.stage(kReadingFlash, Colour::Green);
    const auto total = std::int64_t(range.last - range.first + 1);
    const int words = int(total / 2);
    const auto readFlash = [&](rtu::WordReads how) {
        events.transferred(0, total);
        return client.readWords(range.first, words, how, [&events, total](qsizetype done) {
            events.transferred(done, total);
            events.progress(double(done) / double(total));
        });
    };
    const auto sumMatches = [&](const QByteArray& flash) {
        image::ByteMap map;
        map.bytes = QByteArray(qsizetype(rtu::kRegionKilobytes) * 1024, char(image::kErased));
        map.bytes.replace(qsizetype(range.first - map.first), flash.size(), flash);
        map.bytes.replace(qsizetype(rtu::kMainVersion - map.first), closing.size(), closing);
        return client.checkRegionSum(image::regionSum(map), rtu::rules::kVerifyRegionSum).status;
    };
    const auto notRead = [&](const rtu::Result<rtu::Words>& read) {
        return fail(read.status == rtu::Status::PortLost ? QString()
                                                         : wordNotRead(read.value.unread));
    };

    auto read = readFlash(proof || !wholeRegion ? rtu::WordReads::OnceWhileClean
                                                : rtu::WordReads::Confirmed);
    if (!read.ok()) {
        return notRead(read);
    }
    if (proof) {
        // Read again, every word confirmed, once the sum has not come out right. Confirmed reads
        // are trusted without a sum, as a range's are, so after them only a sum the RTU refuses
        // keeps the file from being written.
        rtu::Status sum = sumMatches(read.value.bytes);
        if (sum != rtu::Status::Ok && sum != rtu::Status::PortLost) {
            read = readFlash(rtu::WordReads::Confirmed);
            if (!read.ok()) {
                return notRead(read);
            }
            sum = sumMatches(read.value.bytes);
        }
        if (sum == rtu::Status::PortLost) {
            return fail(QString());
        }
        if (sum == rtu::Status::Refused) {
            return fail(kSumDiffers);
        }
    }
    const QByteArray& flash = read.value.bytes;

    // Written whole or not at all: a backup with holes would flash holes back.
    QSaveFile file(path);
    const QByteArray text =
        image::upgradeText(kHeaderLabel, version.value[0], version.value[1], {range.first, flash});
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        return fail(QStringLiteral("The backup file %1 cannot be written: %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    events.stage(kComplete, Colour::Green);
    return true;
}

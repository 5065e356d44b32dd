#include "operations/BackupFirmware.h"

#include <QDir>
#include <QSaveFile>

#include "image/UpgradeWriter.h"
#include "link/HexText.h"
#include "link/Link.h"
#include "operations/BusyState.h"
#include "operations/OperationEvents.h"
#include "rtu/RtuClient.h"

namespace backing_up {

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
        .arg(rtu::kFrameTries);
}

}  // namespace backing_up

bool BackupFirmware(Link& link, OperationEvents& events, const QString& path,
                    backing_up::Range range) {
    using namespace backing_up;
    BusyState busy(link);
    rtu::RtuClient client(link);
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

    events.stage(kReadingFlash, Colour::Green);
    const auto total = std::int64_t(range.last - range.first + 1);
    events.transferred(0, total);
    QByteArray flash;
    flash.reserve(qsizetype(total));
    for (std::uint32_t address = range.first; address < range.last; address += 2) {
        const auto word = client.readWord(address, rtu::rules::kReadUntilConfirmed);
        if (!word.ok()) {
            return fail(word.status == rtu::Status::PortLost ? QString() : wordNotRead(address));
        }
        flash.append(char(word.value[0]));
        flash.append(char(word.value[1]));
        events.transferred(flash.size(), total);
        events.progress(double(flash.size()) / double(total));
    }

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

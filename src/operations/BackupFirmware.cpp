#include "operations/BackupFirmware.h"

#include <QDir>
#include <QSaveFile>

#include "link/HexText.h"
#include "link/Link.h"
#include "operations/BusyState.h"
#include "operations/Panel.h"
#include "rtu/RtuClient.h"

namespace backing_up {

namespace {
QByteArray record(std::uint8_t type, std::uint16_t offset, const QByteArray& data) {
    QByteArray bytes;
    bytes.append(char(data.size()));
    bytes.append(char(offset >> 8));
    bytes.append(char(offset & 0xFF));
    bytes.append(char(type));
    bytes.append(data);
    unsigned sum = 0;
    for (const char b : bytes) {
        sum += std::uint8_t(b);
    }
    bytes.append(char((0x100 - (sum & 0xFF)) & 0xFF));
    return ':' + bytes.toHex().toUpper() + "\r\n";
}

constexpr std::uint8_t kDataType = 0x00;
constexpr std::uint8_t kEndOfFileType = 0x01;
constexpr std::uint8_t kSegmentType = 0x02;
constexpr char kErased = char(0xFF);
}  // namespace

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

QByteArray upgradeText(std::uint8_t version1, std::uint8_t version2, const QByteArray& flash,
                       std::uint32_t first) {
    QByteArray text =
        "BREVANTOR BACKUP " + (hex::byte(version1) + hex::byte(version2)).toLatin1() + "\r\n";
    int upper = -1;
    // Records start on 16-byte boundaries, so none crosses a 64 KiB segment.
    for (std::uint32_t at = first; at < first + std::uint32_t(flash.size());) {
        const std::uint32_t end = std::min<std::uint32_t>((at / kRecordBytes + 1) * kRecordBytes,
                                                          first + std::uint32_t(flash.size()));
        QByteArray chunk = flash.mid(qsizetype(at - first), qsizetype(end - at));
        std::uint32_t start = at;
        at = end;
        while (!chunk.isEmpty() && chunk.front() == kErased) {
            chunk.remove(0, 1);
            ++start;
        }
        while (!chunk.isEmpty() && chunk.back() == kErased) {
            chunk.chop(1);
        }
        if (chunk.isEmpty()) {
            continue;  // erased flash: the upgrade's erase leaves it so
        }
        if (int(start >> 16) != upper) {
            upper = int(start >> 16);
            QByteArray segment;
            segment.append(char(upper << 4));  // segment N000: upper address byte N
            segment.append(char(0));
            text += record(kSegmentType, 0, segment);
        }
        text += record(kDataType, std::uint16_t(start & 0xFFFF), chunk);
    }
    return text + record(kEndOfFileType, 0, {});
}

}  // namespace backing_up

bool BackupFirmware(Link& link, Panel& panel, const QString& path, backing_up::Range range) {
    using namespace backing_up;
    BusyState busy(link, panel);
    rtu::RtuClient client(link);
    const auto fail = [&panel](const QString& reason) {
        panel.setStatus(kBackupFailed, Colour::Red);
        panel.setFailureReason(reason);
        return false;
    };

    panel.setStatus(kReadingVersion, Colour::Green);
    const auto version = client.readWord(rtu::kMainVersion, rtu::rules::kReadUntilConfirmed);
    if (!version.ok()) {
        return fail(version.status == rtu::Status::PortLost ? QString()
                                                            : wordNotRead(rtu::kMainVersion));
    }

    panel.setStatus(kReadingFlash, Colour::Green);
    const auto total = std::int64_t(range.last - range.first + 1);
    panel.setProgressMaximum(float(total));
    panel.setTransferred(0, total);
    QByteArray flash;
    flash.reserve(qsizetype(total));
    for (std::uint32_t address = range.first; address < range.last; address += 2) {
        const auto word = client.readWord(address, rtu::rules::kReadUntilConfirmed);
        if (!word.ok()) {
            return fail(word.status == rtu::Status::PortLost ? QString() : wordNotRead(address));
        }
        flash.append(char(word.value[0]));
        flash.append(char(word.value[1]));
        panel.setTransferred(flash.size(), total);
        panel.setProgressValue(float(flash.size()));
        link.processEvents();
    }

    // Written whole or not at all: a backup with holes would flash holes back.
    QSaveFile file(path);
    const QByteArray text = upgradeText(version.value[0], version.value[1], flash, range.first);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        return fail(QStringLiteral("The backup file %1 cannot be written: %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    panel.setStatus(kComplete, Colour::Green);
    return true;
}

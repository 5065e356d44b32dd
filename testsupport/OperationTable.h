/*
 * Ties each operation to the RTU state it starts from, the values it is asked to write and the
 * checks of what it left. A test brings the model to the old state with prepare(), calls an
 * entry's run with a context and a folder, then passes the frames sent to notDone in an After. The
 * checks look at the frames first and at the model's memory only if there is a model, so the same
 * entries serve scripted replies. The constants repeat one another as bytes, dotted text and file
 * records, so they must be changed together.
 */
#pragma once

// Every operation that talks to the RTU, once: the fault matrix, the lost-port test and the
// reply fuzzer all run this list, so an operation joins all three with one entry. Header-only,
// like ReplyScript.h, so that the fuzz target links no GoogleTest.

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "image/UpgradeFile.h"
#include "operations/BackupFirmware.h"
#include "operations/ConfigurationBlock.h"
#include "operations/IpAddressDownload.h"
#include "operations/NodeAddressDownload.h"
#include "operations/OperationContext.h"
#include "operations/ReadCurrentSettings.h"
#include "operations/RestoreConfiguration.h"
#include "operations/UpgradeFirmware.h"
#include "operations/VerifyFirmware.h"
#include "rtu/RtuProtocol.h"
#include "sim/RtuModel.h"
#include "testsupport/H86.h"
#include "testsupport/RecordingEvents.h"

namespace optable {

// The RTU every run starts from. Bytes 0x00 and 0xFF in the MAC address, so that an erased or
// cleared byte cannot pass for the old one.
inline const QByteArray kOldMac = QByteArray::fromHex("02A00F00FF7E");
inline const QByteArray kOldNetwork = QByteArray::fromHex("0A01021EFFFFFF000A010201");
inline constexpr std::uint8_t kOldNode = 200;
// Offset 0x0100 in segment 0x2000, the place oldFirmwareFile() gives its records. The upgrade text
// writes only 0x020010 to 0x020012 in that segment and so does not overwrite these bytes.
inline constexpr std::uint32_t kOldImageAddress = 0x020100;
inline const QByteArray kOldImage = QByteArray::fromHex("F00D0000C0DEFFFF1234567800FF55AA");
// The readout shows this as 01.38, and the firmware header has it as 0138.
inline constexpr std::uint8_t kOldVersion[2] = {0x01, 0x38};

// What the operations are asked to write.
inline constexpr std::uint8_t kNewNode = 150;
inline const QByteArray kNewNetwork = QByteArray::fromHex("C0A8010AFFFFFF00C0A80101");
// Two segments, two data records: the version word, 4 bytes at 0x008000, 3 at 0x020010.
inline constexpr const char* kUpgradeText =
    "BREVANTOR MAIN FIRMWARE 0140\r\n"
    ":020000020000FC\r\n"
    ":04800000DEADBEEF44\r\n"
    ":020000022000DC\r\n"
    ":03001000010203E7\r\n"
    ":00000001FF\r\n";

// Both ends belong to the range: 0x020100 + 16 - 1 = 0x02010F. The initialiser reads kOldImage, so
// it has to stay below it.
inline const backup::Range kBackupRange{kOldImageAddress,
                                        kOldImageAddress + std::uint32_t(kOldImage.size()) - 1};

// Needed before each run on a model, since the run before may have left new settings or erased
// bytes. The kernel version is not set here: the 01.20 in kReadoutBoxes is the model's own.
inline void prepare(RtuModel& rtu) {
    rtu.setBytes(rtu::kMacAddress, kOldMac);
    rtu.setBytes(rtu::kIpAddress, kOldNetwork);
    rtu.setNodeAddress(kOldNode);
    rtu.setMainVersion(kOldVersion[0], kOldVersion[1]);
    rtu.setBytes(kOldImageAddress, kOldImage);
}

// The old MAC address with the new network and node, so a restore has two fields to change and one
// to bring back unchanged.
inline config::Configuration savedConfiguration() {
    config::Configuration saved;
    // Bounded by the destination: a compiler cannot see the length of a QByteArray.
    std::copy_n(kOldMac.constData(), saved.mac.size(), saved.mac.begin());
    std::copy_n(kNewNetwork.constData(), saved.network.size(), saved.network.begin());
    saved.node = kNewNode;
    return saved;
}

inline QString fileIn(const QString& folder, const char* name, const QByteArray& content) {
    return h86::write(folder, QString::fromLatin1(name), content);
}

struct Run {
    // Held by reference, so the context must outlive the run.
    const OperationContext& op;
    QString folder;  // for the files an operation reads or writes
};

// What a run left behind, for the checks of a complete run.
struct After {
    const RtuModel* rtu;  // none where the replies come from a script
    const RecordingEvents& events;
    // In the order of sending, which lastIs() and lastCommandIs() rely on.
    const std::vector<QByteArray>& frames;  // every frame sent
    QString folder;
};

// One row of the table. run gives the operation's own verdict, and notDone checks it
// independently. The rows are filled by position, so a field added in the middle shifts the values
// of all of them. Where configures is false, blockWhole is an empty function, which throws when
// called: test configures first.
struct Operation {
    const char* name;
    std::function<bool(const Run&)> run;
    QString complete;  // the status of a complete run, on green
    QString failed;    // the status a failed run ends on, on red
    // The commands it may send; only those with `configures` may erase the configuration.
    std::vector<rtu::Command> commands;
    bool configures = false;
    // Why a complete run did not leave what was asked; empty when it did.
    std::function<QString(const After&)> notDone;
    // For those that configure: whether the block is whole with its old or its new settings,
    // and what the recovery line names besides the MAC address.
    std::function<bool(const RtuModel&)> blockWhole;
    // DownloadNodeAddress names the old network with the new node 150, SaveIpAddress only
    // node=200, and RestoreConfiguration the RTU's old values rather than the saved ones.
    QStringList recoveryFields;
};

// Names the operation in a test's parameter.
inline void PrintTo(const Operation& operation, std::ostream* os) {
    *os << operation.name;
}

// Equal values give an empty text, so results can be joined with + and the whole is empty only if
// every part matched. A node still at 200 instead of 150 reads: node c8 c8, not 96 96.
inline QString differs(const char* what, const QByteArray& is, const QByteArray& should) {
    return is == should ? QString()
                        : QStringLiteral("%1 %2, not %3")
                              .arg(QLatin1String(what), QLatin1String(is.toHex(' ')),
                                   QLatin1String(should.toHex(' ')));
}

// The whole frame must match, address and data included, but it may stand anywhere in the run.
inline bool sent(const After& after, const QByteArray& frame) {
    return std::find(after.frames.begin(), after.frames.end(), frame) != after.frames.end();
}
inline bool lastIs(const After& after, const QByteArray& frame) {
    return !after.frames.empty() && after.frames.back() == frame;
}
// The command is the third byte of a frame, and the size test keeps the index inside it. Without
// the cast a byte from 0x80 up could be negative, as char may be signed, and never match.
inline bool lastCommandIs(const After& after, rtu::Command command) {
    return !after.frames.empty() && after.frames.back().size() > 2 &&
           std::uint8_t(after.frames.back()[2]) == command;
}

// The block read back to its last word after `writes`, and on the RTU the whole block as
// expected.
inline QString configured(const After& after, const std::vector<QByteArray>& writes,
                          const QByteArray& mac, const QByteArray& network, std::uint8_t node) {
    // Each write has to be among the frames, in any order. The read of the node word has to be the
    // very last frame, so a write sent after the read-back fails the check.
    const bool written =
        std::all_of(writes.begin(), writes.end(),
                    [&after](const QByteArray& frame) { return sent(after, frame); });
    if (!written || !lastIs(after, rtu::readWordFrame(rtu::kNodeAddress))) {
        return QStringLiteral("the block was not written and read back");
    }
    if (!after.rtu) {
        return {};
    }
    // All three fields are compared even if the operation changes just one: it may erase the
    // block, and a neighbour that did not come back is a failure too.
    return differs("MAC", after.rtu->bytesAt(rtu::kMacAddress, rtu::kMacAddressLength), mac) +
           differs("network", after.rtu->bytesAt(rtu::kIpAddress, rtu::kNetworkLength), network) +
           differs("node", after.rtu->bytesAt(rtu::kNodeAddress, 2), QByteArray(2, char(node)));
}
inline QByteArray macWrite(const QByteArray& mac) {
    return rtu::writeBytesFrame(rtu::kMacAddress, mac);
}
inline QByteArray networkWrite(const QByteArray& network) {
    return rtu::writeBytesFrame(rtu::kIpAddress, network);
}
// The node is stored as two equal bytes, 150 as 96 96; nodeIs() and configured() expect the same
// pair.
inline QByteArray nodeWrite(std::uint8_t node) {
    return rtu::writeBytesFrame(rtu::kNodeAddress, QByteArray(2, char(node)));
}

// Holds for a restore as well, because savedConfiguration() carries the old MAC address.
inline bool macKept(const RtuModel& rtu) {
    return rtu.bytesAt(rtu::kMacAddress, rtu::kMacAddressLength) == kOldMac;
}
inline bool networkIs(const RtuModel& rtu, const QByteArray& network) {
    return rtu.bytesAt(rtu::kIpAddress, rtu::kNetworkLength) == network;
}
// Both bytes must match, so a half-written 96 FF counts as neither the old node nor the new one.
inline bool nodeIs(const RtuModel& rtu, std::uint8_t node) {
    return rtu.bytesAt(rtu::kNodeAddress, 2) == QByteArray(2, char(node));
}

// What the readout shows of the prepared RTU.
inline const QMap<Field, QString> kReadoutBoxes{
    {Field::MacAddress, "02.A0.0F.00.FF.7E"},   {Field::KernelVersion, "01.20"},
    {Field::BaseType, "8 Slot Base"},           {Field::MainVersion, "01.38"},
    {Field::CurrentIp, "10.1.2.30 "},           {Field::CurrentSubNetMask, "255.255.255.00"},
    {Field::CurrentDefaultGateway, "10.1.2.1"}, {Field::DownloadedNodeAddress, "200"},
};

// Matches what prepare() puts on the RTU: version 0138 and two records of 8 bytes, at 0x020100 and
// 0x020108. A verification of it is therefore expected to succeed.
inline QByteArray oldFirmwareFile() {
    return h86::header("0138") + h86::segment(0x2000) +
           h86::dataRecords(kOldImage, std::uint16_t(kOldImageAddress & 0xFFFF), 8) +
           h86::endOfFile();
}

// The list is built at the first call and shared from then on, so the reference and the entries
// stay valid for later callers.
inline const std::vector<Operation>& operations() {
    using rtu::Command;
    static const std::vector<Operation> kOperations{
        {"ReadCurrentSettings",
         [](const Run& r) { return ReadCurrentSettings(r.op).complete; },
         readout::kComplete,
         readout::kFailed,
         {Command::ReadWord},
         false,
         [](const After& after) {
             if (!lastIs(after, rtu::readWordFrame(rtu::kNodeAddress))) {
                 return QStringLiteral("the node address was not read last");
             }
             // The maps are compared whole, so a missing box fails as surely as a wrong one.
             // Scripted replies need not carry the prepared settings, so there the boxes are not
             // compared.
             return after.rtu && after.events.values != kReadoutBoxes
                        ? QStringLiteral("the boxes do not show the RTU's settings")
                        : QString();
         },
         {},
         {}},
        {"UpgradeFirmware",
         [](const Run& r) {
             return UpgradeFirmware(r.op, fileIn(r.folder, "upgrade.h86", kUpgradeText));
         },
         upgrade::kComplete,
         upgrade::kUpgradeFailed,
         {Command::EraseSector, Command::WriteBytes, Command::QueryRegionSize,
          Command::CheckRegionSum},
         false,
         [](const After& after) {
             if (!lastCommandIs(after, Command::CheckRegionSum)) {
                 return QStringLiteral("the region sum was not checked last");
             }
             if (!after.rtu) {
                 return QString();
             }
             // The version comes from the header line and the next two values from the data
             // records. The old image lies outside both records, so its 16 bytes reading 0xFF show
             // that the segment was erased and not just written over.
             return differs("version", after.rtu->bytesAt(rtu::kMainVersion, 2),
                            QByteArray::fromHex("0140")) +
                    differs("0x008000", after.rtu->bytesAt(0x008000, 4),
                            QByteArray::fromHex("DEADBEEF")) +
                    differs("0x020010", after.rtu->bytesAt(0x020010, 3),
                            QByteArray::fromHex("010203")) +
                    differs("old image", after.rtu->bytesAt(kOldImageAddress, kOldImage.size()),
                            QByteArray(kOldImage.size(), char(0xFF)));
         },
         {},
         {}},
        {"DownloadNodeAddress",
         [](const Run& r) { return DownloadNodeAddress(r.op, QString::number(kNewNode)); },
         node_download::kComplete,
         node_download::kFailed,
         {Command::ReadWord, Command::EraseSector, Command::WriteBytes},
         true,
         [](const After& after) {
             // Only the node write is looked for among the frames; that the MAC address and the
             // network survived is judged from the model's memory.
             return configured(after, {nodeWrite(kNewNode)}, kOldMac, kOldNetwork, kNewNode);
         },
         [](const RtuModel& rtu) {
             // One field changes, so a broken run may leave node 200 or 150, but nothing else may
             // differ from the old block.
             return macKept(rtu) && networkIs(rtu, kOldNetwork) &&
                    (nodeIs(rtu, kOldNode) || nodeIs(rtu, kNewNode));
         },
         {"ip=10.1.2.30", "mask=255.255.255.0", "gateway=10.1.2.1", "node=150"}},
        {"SaveIpAddress",
         [](const Run& r) {
             return SaveIpAddress(r.op, {"192.168.1.10", "255.255.255.0", "192.168.1.1"});
         },
         ip_download::kComplete,
         ip_download::kFailed,
         {Command::ReadWord, Command::EraseSector, Command::WriteBytes},
         true,
         [](const After& after) {
             return configured(after, {networkWrite(kNewNetwork)}, kOldMac, kNewNetwork, kOldNode);
         },
         [](const RtuModel& rtu) {
             return macKept(rtu) && nodeIs(rtu, kOldNode) &&
                    (networkIs(rtu, kOldNetwork) || networkIs(rtu, kNewNetwork));
         },
         {"node=200"}},
        {"VerifyFirmware",
         [](const Run& r) {
             // Verified is the only verdict that counts as a complete run.
             return VerifyFirmware(r.op, fileIn(r.folder, "verify.h86", oldFirmwareFile())) ==
                    verification::Verdict::Verified;
         },
         verification::kVerified,
         verification::kVerifyFailed,
         {Command::ReadWord, Command::QueryRegionSize, Command::CheckRegionSum},
         false,
         [](const After& after) {
             // The version may be read at any point, but the sum check must be the last frame.
             return sent(after, rtu::readWordFrame(rtu::kMainVersion)) &&
                            lastCommandIs(after, Command::CheckRegionSum)
                        ? QString()
                        : QStringLiteral("the version and the region sum were not both asked");
         },
         {},
         {}},
        {"BackupFirmware",
         [](const Run& r) {
             return BackupFirmware(r.op, r.folder + QStringLiteral("/backup.h86"), kBackupRange);
         },
         backup::kComplete,
         backup::kBackupFailed,
         {Command::ReadWord},
         false,
         [](const After& after) {
             // The range ends at 0x02010F, so its last word starts one byte earlier, at 0x02010E.
             if (!lastIs(after, rtu::readWordFrame(kBackupRange.last - 1))) {
                 return QStringLiteral("the range's last word was not read last");
             }
             QFile file(after.folder + QStringLiteral("/backup.h86"));
             if (!file.open(QIODevice::ReadOnly)) {
                 return QStringLiteral("no backup file");
             }
             // Reading the backup with the upgrade parser also shows that it can serve as an
             // upgrade file.
             const image::ParsedFile read = image::parseUpgradeText(file.readAll());
             if (read.status != image::ParseStatus::Ok) {
                 return QStringLiteral("the backup file is no upgrade file: ") + read.problem;
             }
             if (!after.rtu) {
                 return QString();
             }
             // Starts as erased flash, so the file may leave out bytes that are 0xFF, such as the
             // pair at offset 6 of kOldImage. Any other byte left out shows up as a difference.
             QByteArray held(kOldImage.size(), char(0xFF));
             for (const image::Record& record : read.image.records) {
                 if (record.kind == image::Record::Kind::Data) {
                     // Turns the address into an offset: a record at 0x020108 goes to position 8.
                     held.replace(qsizetype(record.address - kOldImageAddress), record.data.size(),
                                  record.data);
                 }
             }
             return differs("backup", held, kOldImage) +
                    differs("version",
                            QByteArray() + char(read.image.version1) + char(read.image.version2),
                            QByteArray::fromHex("0138"));
         },
         {},
         {}},
        {"RestoreConfiguration",
         [](const Run& r) { return RestoreConfiguration(r.op, savedConfiguration(), false); },
         restore::kComplete,
         restore::kFailed,
         {Command::ReadWord, Command::EraseSector, Command::WriteBytes},
         true,
         [](const After& after) {
             // Unlike the two downloads, a restore must write all three fields, the unchanged MAC
             // address among them.
             return configured(after,
                               {macWrite(kOldMac), networkWrite(kNewNetwork), nodeWrite(kNewNode)},
                               kOldMac, kNewNetwork, kNewNode);
         },
         [](const RtuModel& rtu) {
             // Network and node must be both old or both new. The new network with node 200 is a
             // mixture of two configurations and does not count as whole.
             return macKept(rtu) && ((networkIs(rtu, kOldNetwork) && nodeIs(rtu, kOldNode)) ||
                                     (networkIs(rtu, kNewNetwork) && nodeIs(rtu, kNewNode)));
         },
         {"ip=10.1.2.30", "mask=255.255.255.0", "gateway=10.1.2.1", "node=200"}},
    };
    return kOperations;
}

}  // namespace optable

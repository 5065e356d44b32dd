/*
 * Writes a saved configuration back to a simulated RTU and checks the flash bytes, the erases and
 * the last stage reported. One recovery line, parsed into a Configuration, is what the restore
 * tests write. Whether it may be written turns on the MAC already in the block: an erased, cleared
 * or matching one is restored over, while a different one is refused unless the last argument
 * forces it. The failure tests then silence the RTU or spoil the block before the read-back.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "operations/ConfigurationBlock.h"
#include "operations/RecoveryFile.h"
#include "operations/RestoreConfiguration.h"
#include "testsupport/SimRig.h"

using Status = RecordingEvents::Stage;

namespace {
config::Configuration savedConfiguration() {
    QString error;
    auto parsed = recovery::parseLine(
        QStringLiteral("2026-12-15T10:00:00 device=/dev/ttyUSB0 mac=00:60:35:AA:BB:CC "
                       "ip=10.1.2.30 mask=255.255.255.0 gateway=10.1.2.1 node=200"),
        &error);
    EXPECT_TRUE(parsed.has_value()) << error.toStdString();
    return *parsed;
}

// Sets every byte of the addresses and the node to 0xFF, the value erased flash reads as, so the
// block names no owner and the restore needs no force.
void eraseBlock(RtuModel& rtu) {
    rtu.setMacAddress({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    rtu.setNetwork({0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF});
    rtu.setNodeAddress(0xFF);
}
}  // namespace

TEST(RecoveryLine, ParsesWhatTheDownloadsWrite) {
    const config::Configuration c = savedConfiguration();
    EXPECT_EQ(c.mac.text(), QStringLiteral("00:60:35:AA:BB:CC"));
    EXPECT_EQ(config::addressIn(c.network, config::Address::SubnetMask).text(),
              QStringLiteral("255.255.255.0"));
    EXPECT_EQ(c.node, 200);
    // The four non-empty lines have one fault each, so a rejection points at one field: a MAC of
    // three bytes, an IP address of three parts, an address part of 400 (over 255), and a node
    // that is not a number.
    for (const char* bad :
         {"", "mac=00:60:35 ip=1.2.3.4 mask=1.2.3.4 gateway=1.2.3.4 node=1",
          "mac=00:60:35:AA:BB:CC ip=1.2.3 mask=1.2.3.4 gateway=1.2.3.4 node=1",
          "mac=00:60:35:AA:BB:CC ip=1.2.3.4 mask=1.2.3.4 gateway=1.2.3.400 node=1",
          "mac=00:60:35:AA:BB:CC ip=1.2.3.4 mask=1.2.3.4 gateway=1.2.3.4 node=x"}) {
        QString error;
        EXPECT_FALSE(recovery::parseLine(QString::fromLatin1(bad), &error)) << bad;
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(RestoreConfiguration, ErasedBlockGetsItsOwnMacBack) {
    SimRig rig;
    eraseBlock(rig.rtu);
    EXPECT_TRUE(RestoreConfiguration(rig.op(), savedConfiguration(), false));
    // Six MAC bytes are followed by the node address twice: 200 is 0xC8, hence the closing C8C8.
    EXPECT_EQ(rig.rtu.bytesAt(0x5FF0, 8), QByteArray::fromHex("006035AABBCCC8C8"));
    EXPECT_EQ(rig.rtu.bytesAt(0x5FE0, 12), QByteArray::fromHex("0A01021EFFFFFF000A010201"));
    EXPECT_EQ(rig.events.lastStage(), (Status{restore::kComplete, Colour::Green}));
    EXPECT_FALSE(rig.log.isOpen());
}

TEST(RestoreConfiguration, SameRtuIsRestoredWithoutForce) {
    SimRig rig;
    rig.rtu.setMacAddress({0x00, 0x60, 0x35, 0xAA, 0xBB, 0xCC});
    EXPECT_TRUE(RestoreConfiguration(rig.op(), savedConfiguration(), false));
    EXPECT_EQ(rig.rtu.byteAt(0x5FF6), 200);
}

TEST(RestoreConfiguration, OtherRtuIsRefusedUnlessForced) {
    SimRig rig;
    // 0x18 bytes from 0x5FE0 reach to 0x5FF7, which takes in the addresses, the MAC and both node
    // bytes.
    const QByteArray before = rig.rtu.bytesAt(0x5FE0, 0x18);
    EXPECT_FALSE(RestoreConfiguration(rig.op(), savedConfiguration(), false));
    EXPECT_EQ(rig.rtu.bytesAt(0x5FE0, 0x18), before);
    EXPECT_TRUE(rig.rtu.erases().empty());
    ASSERT_EQ(rig.events.warnings.size(), 1);
    EXPECT_TRUE(rig.events.warnings.first().contains(QStringLiteral("another RTU")));
    EXPECT_EQ(rig.events.lastStage(), (Status{restore::kFailed, Colour::Red}));

    EXPECT_TRUE(RestoreConfiguration(rig.op(), savedConfiguration(), true));
    EXPECT_EQ(rig.rtu.bytesAt(0x5FF0, 6), QByteArray::fromHex("006035AABBCC"));
    // What the block held before the forced restore is kept in the recovery file.
    QFile file(rig.session.recoveryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("mac=00:60:35:12:34:56"));
}

TEST(RestoreConfiguration, SilentRtuFailsWithoutErasing) {
    SimRig rig;
    rig.rtu.faults().silentFrom = 1;
    // Forced, so the failure can come from the silence alone and not from a MAC that differs.
    EXPECT_FALSE(RestoreConfiguration(rig.op(), savedConfiguration(), true));
    EXPECT_EQ(rig.requests().size(), 3u);
    EXPECT_EQ(rig.events.lastStage(), (Status{restore::kFailed, Colour::Red}));
}

// No RTU owns 00:00:00:00:00:00: a cleared MAC is repaired like an erased one, without --force.
TEST(RestoreConfiguration, ClearedMacIsRepairedWithoutForce) {
    SimRig rig;
    rig.rtu.setMacAddress({0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_TRUE(RestoreConfiguration(rig.op(), savedConfiguration(), false));
    EXPECT_EQ(rig.rtu.bytesAt(0x5FF0, 8), QByteArray::fromHex("006035AABBCCC8C8"));
    EXPECT_TRUE(rig.events.warnings.isEmpty());
    // A MAC that is only partly zero is someone's.
    SimRig other;
    other.rtu.setMacAddress({0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
    EXPECT_FALSE(RestoreConfiguration(other.op(), savedConfiguration(), false));
    EXPECT_TRUE(other.rtu.erases().empty());
}

// "Complete" only once the block has been read back holding what was written.
TEST(RestoreConfiguration, BlockThatDoesNotHoldTheWriteFails) {
    SimRig rig;
    eraseBlock(rig.rtu);
    // The node write is acknowledged but only lands after flash that already lost bits: the
    // read-back sees 0x00 where 0xC8 was written.
    rig.port.setOnWait([&] {
        // The hook runs again at each wait. While the count of erases stands at two, every wait
        // puts 0x00 back, so the 0xC8 written in between does not last until the read-back.
        if (rig.rtu.erases().size() == 2) {
            rig.rtu.setNodeAddress(0x00);
        }
    });
    EXPECT_FALSE(RestoreConfiguration(rig.op(), savedConfiguration(), false));
    EXPECT_EQ(rig.events.lastStage(), (Status{restore::kFailed, Colour::Red}));
}

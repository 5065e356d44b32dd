/*
 * Checks which erase frames EraseConfigurationSectors sends, and how often, when the simulated RTU
 * acknowledges, refuses or stays silent. The frames go out in low, high pairs, and a failure in a
 * pair repeats both, up to four pairs.
 */
#include <gtest/gtest.h>

#include "operations/ConfigurationErase.h"
#include "testsupport/SimRig.h"

namespace {
// The last byte is the sum of those between it and the leading 02: 03+01+00+40+00 = 44.
const QByteArray kLow = hex("02030100400044");
const QByteArray kHigh = hex("02030100600064");
}  // namespace

TEST(ConfigurationErase, BothAcknowledgedAtOnceTakesTwoExchanges) {
    SimRig rig;
    rtu::RtuClient client(rig.link);
    EXPECT_TRUE(EraseConfigurationSectors(client).ok());
    EXPECT_EQ(rig.requests(), (std::vector<QByteArray>{kLow, kHigh}));
    EXPECT_EQ(rig.rtu.byteAt(0x5FF0), 0xFF);
    // Each exchange logs a tx line, an rx line and an empty one, so two make six.
    EXPECT_EQ(rig.logLines().size(), 6);
}

TEST(ConfigurationErase, FirstRefusedSendsBothAgain) {
    SimRig rig;
    rig.rtu.faults().atRequest[1] = RtuFault::Refusal;
    rtu::RtuClient client(rig.link);
    EXPECT_TRUE(EraseConfigurationSectors(client).ok());
    EXPECT_EQ(rig.requests(), (std::vector<QByteArray>{kLow, kHigh, kLow, kHigh}));
}

TEST(ConfigurationErase, SilentRtuGetsEightExchangesAndIsReported) {
    SimRig rig;
    rig.rtu.faults().silentFrom = 1;
    rtu::RtuClient client(rig.link);
    EXPECT_FALSE(EraseConfigurationSectors(client).ok());
    EXPECT_EQ(rig.requests().size(), 8u);
    const QStringList lines = rig.logLines();
    ASSERT_EQ(lines.size(), 24);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(lines[i * 3], i % 2 ? "tx: 2 3 1 0 60 0 64 " : "tx: 2 3 1 0 40 0 44 ");
        EXPECT_EQ(lines[i * 3 + 1], QStringLiteral("rx: "));
    }
}

// What the downloads learn from it: whether either sector was erased at all.
TEST(ConfigurationErase, EachSendOfEachSectorIsSeen) {
    SimRig rig;
    rig.rtu.faults().atRequest[1] = RtuFault::Refusal;
    rig.rtu.faults().silentFrom = 4;
    rtu::RtuClient client(rig.link);
    std::vector<rtu::Status> seen;
    // Low is refused, then high and low succeed, but the second high gets no reply. Each sector
    // was acknowledged once, yet never both in one pair, so the result is a failure.
    EXPECT_FALSE(
        EraseConfigurationSectors(client, [&seen](rtu::Status s) { seen.push_back(s); }).ok());
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], rtu::Status::Refused);
    EXPECT_EQ(seen[1], rtu::Status::Ok);
    EXPECT_EQ(seen[2], rtu::Status::Ok);
    EXPECT_EQ(seen.size(), rig.requests().size());
    for (std::size_t i = 3; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], rtu::Status::NoReply) << i;
    }
}

#include <gtest/gtest.h>

#include "../../fuzz/support/ReplyScript.h"

// Reply scripts of the fuzz target fuzz_replies, replayed under the fuzzer's own checks: its
// seeds that reach the end of each operation, and the inputs it found. A script is the operation
// byte, then per frame sent a control byte (low five bits: reply length; high three: how it
// comes) and the reply bytes.
namespace {

using fuzzing::Operation;

struct ScriptCase {
    const char* name;
    const char* scriptHex;
    Operation operation;
    bool completes;
    std::size_t writes;
};

void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.name;
}

const ScriptCase kScripts[] = {
    {"ReadSettingsComplete",
     "00040200105a040201115a040202125a040203135a040204145a040205155a040206165a040207175a04020818"
     "5a040209195a04020a1a5a04020b1b5a04020c1c5a",
     Operation::ReadSettings, true, 13},
    // Fragments complete the first read; a slow reply fails the second, a late one lands in the
    // third's stale input and fails it; the retry reads everything.
    {"ReadSettingsFragmentsSlowAndLate",
     "00640200105a840201115aa40202125a040200105a040201115a040202125a040203135a040204145a04020515"
     "5a040206165a040207175a040208185a040209195a04020a1a5a04020b1b5a04020c1c5a",
     Operation::ReadSettings, true, 15},
    {"ReadSettingsSilent", "00", Operation::ReadSettings, false, 4},
    {"UpgradeComplete", "010406020101040602010104060201010406020101040602010107020001000000000106",
     Operation::Upgrade, true, 7},
    // A refused erase, a write the port refuses and a poll that fails, then silence.
    {"UpgradeRefusedEraseThenPortFailures", "0101150406020101c406020101e406020101",
     Operation::Upgrade, false, 8},
    {"UpgradeSilent", "01", Operation::Upgrade, false, 8},
    {"NodeAddressComplete",
     "02040200005a040201015a040202025a040203035a040204045a040205055a040206065a040207075a040208"
     "085a04060201010406020101040602010104060201010406020101",
     Operation::NodeAddress, true, 14},
    {"NodeAddressSilent", "02", Operation::NodeAddress, false, 12},
    {"IpAddressComplete",
     "03040200005a040201015a040202025a040203035a04060201010406020101040602010104060201010406020101",
     Operation::IpAddress, true, 9},
    // Every reply is twenty bytes, past the reply store.
    {"IpAddressOverflowingReplies",
     "0314000102030405060708090a0b0c0d0e0f1011121314000102030405060708090a0b0c0d0e0f10111213",
     Operation::IpAddress, false, 3},
    {"IpAddressSilent", "03", Operation::IpAddress, false, 3},
};

class ReplyScripts : public testing::TestWithParam<ScriptCase> {};

TEST_P(ReplyScripts, PassTheFuzzerChecks) {
    const ScriptCase& c = GetParam();
    const fuzzing::Workspace workspace;
    ASSERT_TRUE(workspace.folder.isValid());
    const QByteArray script = QByteArray::fromHex(c.scriptHex);
    const fuzzing::Outcome outcome = fuzzing::replay(workspace, script);

    EXPECT_TRUE(outcome.violations.isEmpty()) << outcome.violations.join("; ").toStdString();
    EXPECT_EQ(outcome.operation, c.operation);
    EXPECT_EQ(outcome.completed, c.completes);
    EXPECT_EQ(outcome.writes, c.writes);
}

INSTANTIATE_TEST_SUITE_P(Fuzz, ReplyScripts, testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

// The checks themselves must be able to fail, or a clean fuzzing run proves nothing.
TEST(ReplyScriptChecks, RejectBadFramesAndWrongClosingExchanges) {
    const QByteArray good = rtu::readWordFrame(rtu::kNodeAddress);
    QByteArray badSum = good;
    badSum[badSum.size() - 1] = char(badSum.back() + 1);
    QByteArray badLength = good;
    badLength[1] = char(badLength[1] + 1);
    EXPECT_TRUE(fuzzing::isFrame(good));
    EXPECT_FALSE(fuzzing::isFrame(badSum));
    EXPECT_FALSE(fuzzing::isFrame(badLength));
    EXPECT_FALSE(fuzzing::isFrame(good.first(3)));

    EXPECT_TRUE(fuzzing::completesWith(Operation::ReadSettings, {good}));
    EXPECT_FALSE(fuzzing::completesWith(Operation::ReadSettings, {}));
    EXPECT_FALSE(fuzzing::completesWith(Operation::NodeAddress, {good}));
    EXPECT_FALSE(fuzzing::completesWith(Operation::Upgrade, {good}));
    EXPECT_TRUE(fuzzing::completesWith(Operation::Upgrade, {rtu::regionSumFrame(0x1234)}));
}

}  // namespace

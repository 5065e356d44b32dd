#include <gtest/gtest.h>

#include "testsupport/ReplyScript.h"

// Reply scripts of the fuzz target fuzz_replies, replayed under the fuzzer's own checks: its
// seeds that reach the end of each operation, and the inputs it found. A script is the operation
// byte, then per frame sent a control byte (low five bits: reply length; high three: how it
// comes) and the reply bytes.
namespace {

struct ScriptCase {
    const char* name;
    const char* scriptHex;
    const char* operation;
    bool completes;
    std::size_t writes;
};

void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.name;
}

const ScriptCase kScripts[] = {
    {"ReadSettingsComplete",
     "00040200105a040200105a040201115a040201115a040202125a040202125a040203135a040203135a040204"
     "145a040204145a040205155a040205155a040206165a040206165a040207175a040207175a040208185a0402"
     "08185a040209195a040209195a04020a1a5a04020a1a5a04020b1b5a04020b1b5a04020c1c5a04020c1c5a",
     "ReadCurrentSettings", true, 26},
    // Fragments complete the first read; a slow reply fails the second, then lands in the next
    // attempt's first read, which its confirming read contradicts. From then on every reply is
    // one behind its request, so no read is ever confirmed: four failed attempts, nothing shown.
    {"ReadSettingsFragmentsSlowAndLate",
     "00640200105a040200105a840201115aa40202125a040200105a040200105a040201115a040201115a040202"
     "125a040202125a040203135a040203135a040204145a040204145a040205155a040205155a040206165a0402"
     "06165a040207175a040207175a040208185a040208185a040209195a040209195a04020a1a5a04020a1a5a04"
     "020b1b5a04020b1b5a04020c1c5a04020c1c5a",
     "ReadCurrentSettings", false, 9},
    {"ReadSettingsSilent", "00", "ReadCurrentSettings", false, 4},
    {"UpgradeComplete", "010406020101040602010104060201010406020101040602010107020001000000000106",
     "UpgradeFirmware", true, 7},
    // A refused erase, a write the port refuses and a poll that fails, then silence.
    {"UpgradeRefusedEraseThenPortFailures", "0101150406020101c406020101e406020101",
     "UpgradeFirmware", false, 8},
    {"UpgradeSilent", "01", "UpgradeFirmware", false, 8},
    {"NodeAddressComplete",
     "02040200005a040200005a040201015a040201015a040202025a040202025a040203035a040203035a040204"
     "045a040204045a040205055a040205055a040206065a040206065a040207075a040207075a040208085a0402"
     "08085a04060201010406020101040602010104060201010406020101040200005a040200005a040201015a04"
     "0201015a040202025a040202025a040203035a040203035a040204045a040204045a040205055a040205055a"
     "040206065a040206065a040207075a040207075a040208085a040208085a040296965a040296965a",
     "DownloadNodeAddress", true, 43},
    {"NodeAddressSilent", "02", "DownloadNodeAddress", false, 12},
    {"IpAddressComplete",
     "03040200005a040200005a040201015a040201015a040202025a040202025a040203035a040203035a040602"
     "01010406020101040602010104060201010406020101040200005a040200005a040201015a040201015a0402"
     "02025a040202025a0402a8c05a0402a8c05a04020a015a04020a015a0402ffff5a0402ffff5a040200ff5a04"
     "0200ff5a0402a8c05a0402a8c05a040201015a040201015a040203035a040203035a",
     "SaveIpAddress", true, 33},
    // Every reply is twenty bytes, past the reply store.
    {"IpAddressOverflowingReplies",
     "0314000102030405060708090a0b0c0d0e0f1011121314000102030405060708090a0b0c0d0e0f10111213",
     "SaveIpAddress", false, 3},
    {"IpAddressSilent", "03", "SaveIpAddress", false, 3},
};

class ReplyScripts : public testing::TestWithParam<ScriptCase> {};

TEST_P(ReplyScripts, PassTheFuzzerChecks) {
    const ScriptCase& c = GetParam();
    const fuzzing::Workspace workspace;
    ASSERT_TRUE(workspace.folder.isValid());
    const QByteArray script = QByteArray::fromHex(c.scriptHex);
    const fuzzing::Outcome outcome = fuzzing::replay(workspace, script);

    EXPECT_TRUE(outcome.violations.isEmpty()) << outcome.violations.join("; ").toStdString();
    EXPECT_STREQ(outcome.operation, c.operation);
    EXPECT_EQ(outcome.completed, c.completes);
    EXPECT_EQ(outcome.writes, c.writes);
}

INSTANTIATE_TEST_SUITE_P(Fuzz, ReplyScripts, testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether a run of the named operation that sent `frames` passes for complete, replies scripted.
bool completesWith(const char* name, const std::vector<QByteArray>& frames) {
    for (const optable::Operation& operation : optable::operations()) {
        if (QLatin1String(operation.name) == QLatin1String(name)) {
            const RecordingEvents events;
            return operation.notDone({nullptr, events, frames, QString()}).isEmpty();
        }
    }
    ADD_FAILURE() << "no operation " << name;
    return false;
}

// The checks themselves must be able to fail, or a clean fuzzing run proves nothing.
TEST(ReplyScriptChecks, RejectBadFramesAndWrongClosingExchanges) {
    const QByteArray good = QByteArray::fromHex("020306005FF65E");  // read of the node address
    QByteArray badSum = good;
    badSum[badSum.size() - 1] = char(badSum.back() + 1);
    QByteArray badLength = good;
    badLength[1] = char(badLength[1] + 1);
    EXPECT_TRUE(fuzzing::isFrame(good));
    EXPECT_FALSE(fuzzing::isFrame(badSum));
    EXPECT_FALSE(fuzzing::isFrame(badLength));
    EXPECT_FALSE(fuzzing::isFrame(good.first(3)));

    EXPECT_TRUE(completesWith("ReadCurrentSettings", {good}));
    EXPECT_FALSE(completesWith("ReadCurrentSettings", {}));
    EXPECT_FALSE(completesWith("DownloadNodeAddress", {good}));
    EXPECT_FALSE(completesWith("UpgradeFirmware", {good}));
    EXPECT_TRUE(completesWith("UpgradeFirmware", {QByteArray::fromHex("02020512344D")}));
}

}  // namespace

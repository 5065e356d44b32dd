#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <iterator>
#include <string>

#include "rtu/RtuClient.h"
#include "testsupport/SimRig.h"

// The command layer against the simulated RTU on virtual time: what each call sends, how often,
// how long it waits, and what it makes of the replies.

using namespace std::chrono_literals;
using rtu::RtuClient;
using rtu::Status;
namespace rules = rtu::rules;

namespace {

// The RTU answers nothing from the first request on; `bytes` come 5 ms after the call starts.
std::function<void(SimRig&)> onlyReply(const char* bytes) {
    return [bytes](SimRig& rig) {
        rig.rtu.faults().silentFrom = 1;
        rig.port.inject(hex(bytes), 5ms);
    };
}
std::function<void(SimRig&)> faults(std::vector<std::pair<int, RtuFault>> atRequests) {
    return [atRequests = std::move(atRequests)](SimRig& rig) {
        for (const auto& [request, fault] : atRequests) {
            rig.rtu.faults().atRequest[request] = fault;
        }
    };
}
std::function<void(SimRig&)> silent() {
    return [](SimRig& rig) { rig.rtu.faults().silentFrom = 1; };
}

// The region sum of the simulator's flash as it starts.
std::uint16_t startingRegionSum() {
    return RtuModel().regionSum();
}

struct SendCase {
    const char* name;
    std::function<void(SimRig&)> arrange;
    // The call under its rule; sees each send.
    std::function<Status(RtuClient&, const RtuClient::OnSend&)> call;
    QByteArray frame;  // what every send puts on the wire
    std::vector<Status> sends;
    Status result;
    // Virtual time the call takes at most, and at least when it ends in no reply.
    std::chrono::milliseconds longest{1500};
    std::chrono::milliseconds shortest{0};
};

void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

auto upgradeWrite = [](RtuClient& client, const RtuClient::OnSend& onSend) {
    return client.writeBytes(0x020000, hex("00"), rules::kUpgradeWrite, onSend).status;
};
auto configurationWrite = [](RtuClient& client, const RtuClient::OnSend& onSend) {
    return client.writeBytes(0x005FF6, hex("9696"), rules::kConfigurationWrite, onSend).status;
};
auto upgradeErase = [](RtuClient& client, const RtuClient::OnSend& onSend) {
    return client.eraseSector(0x008000, rules::kUpgradeErase, onSend).status;
};
auto regionSizeUnder(const rtu::Rule& rule) {
    return [&rule](RtuClient& client, const RtuClient::OnSend& onSend) {
        const rtu::Result<int> size = client.regionSize(rule, onSend);
        EXPECT_EQ(size.value, size.ok() ? rtu::kRegionKilobytes : 0);
        return size.status;
    };
}
auto regionSumUnder(const rtu::Rule& rule, std::uint16_t sum) {
    return [&rule, sum](RtuClient& client, const RtuClient::OnSend& onSend) {
        return client.checkRegionSum(sum, rule, onSend).status;
    };
}

const QByteArray kWriteFrame = rtu::writeBytesFrame(0x020000, hex("00"));
const QByteArray kNodeWriteFrame = rtu::writeBytesFrame(0x005FF6, hex("9696"));

class Sends : public testing::TestWithParam<SendCase> {};

TEST_P(Sends, TriesTimeOutsAndReplyRules) {
    const SendCase& c = GetParam();
    SimRig rig;
    if (c.arrange) {
        c.arrange(rig);
    }
    RtuClient client(rig.link);
    std::vector<Status> sends;
    const auto start = rig.clock.now();
    EXPECT_EQ(c.call(client, [&sends](Status status) { sends.push_back(status); }), c.result);
    const auto took = rig.clock.now() - start;
    EXPECT_EQ(sends, c.sends);
    if (!c.frame.isEmpty()) {
        EXPECT_EQ(rig.requests(), std::vector<QByteArray>(c.sends.size(), c.frame));
    }
    EXPECT_LE(took, c.longest);
    EXPECT_GE(took, c.shortest);
    // Every exchange logged: tx, rx, empty line.
    EXPECT_EQ(rig.logLines().size(), 3 * qsizetype(c.sends.size()));
}

const SendCase kSendCases[] = {
    {"UpgradeWriteAcknowledged", {}, upgradeWrite, kWriteFrame, {Status::Ok}, Status::Ok},
    {"UpgradeWriteRefusedThreeTimes",
     faults({{1, RtuFault::Refusal}, {2, RtuFault::Refusal}, {3, RtuFault::Refusal}}),
     upgradeWrite,
     kWriteFrame,
     {Status::Refused, Status::Refused, Status::Refused},
     Status::Refused},
    // Silence waits out the three seconds, whole seconds on the clock: 3 to 4 s a send.
    {"UpgradeWriteUnansweredThenAcknowledged",
     faults({{1, RtuFault::NoReply}}),
     upgradeWrite,
     kWriteFrame,
     {Status::NoReply, Status::Ok},
     Status::Ok,
     4100ms,
     3000ms},
    {"UpgradeWriteUnansweredThreeTimes",
     silent(),
     upgradeWrite,
     kWriteFrame,
     {Status::NoReply, Status::NoReply, Status::NoReply},
     Status::NoReply,
     12100ms,
     9000ms},
    // An upgrade write takes the reply at its length: a doubled reply passes, a stray byte ahead
    // of it makes it unexpected.
    {"UpgradeWriteTakesADoubleReplyAtItsLength",
     faults({{1, RtuFault::Double}}),
     upgradeWrite,
     kWriteFrame,
     {Status::Ok},
     Status::Ok},
    // ... and the reply's last byte, left behind, spoils the next exchange too.
    {"UpgradeWriteStrayByteIsUnexpected",
     faults({{1, RtuFault::Stray}}),
     upgradeWrite,
     kWriteFrame,
     {Status::Unexpected, Status::NoReply, Status::Ok},
     Status::Ok,
     4100ms,
     3000ms},
    // A configuration write waits for a quiet line: the second copy fails the first.
    {"ConfigurationWriteDoubleReplyFailsTheQuietLine",
     faults({{1, RtuFault::Double}}),
     configurationWrite,
     kNodeWriteFrame,
     {Status::NoReply, Status::Ok},
     Status::Ok,
     2100ms,
     1000ms},
    {"ConfigurationWriteUnexpectedThenSilent",
     onlyReply("07020101"),
     configurationWrite,
     kNodeWriteFrame,
     {Status::Unexpected, Status::NoReply, Status::NoReply},
     Status::NoReply,
     4100ms,
     2000ms},
    {"UpgradeEraseAcknowledged",
     {},
     upgradeErase,
     rtu::eraseSectorFrame(0x008000),
     {Status::Ok},
     Status::Ok},
    {"UpgradeEraseUnexpected",
     onlyReply("07020101"),
     upgradeErase,
     rtu::eraseSectorFrame(0x008000),
     {Status::Unexpected},
     Status::Unexpected},
    // The upgrade's erase is sent once.
    {"UpgradeEraseOnce",
     silent(),
     upgradeErase,
     rtu::eraseSectorFrame(0x008000),
     {Status::NoReply},
     Status::NoReply,
     4100ms,
     3000ms},
    {"UpgradeEraseRefused",
     faults({{1, RtuFault::Refusal}}),
     upgradeErase,
     rtu::eraseSectorFrame(0x008000),
     {Status::Refused},
     Status::Refused},
    {"UpgradeRegionSizeOnce",
     onlyReply("07000000000000"),
     regionSizeUnder(rules::kUpgradeRegionSize),
     rtu::regionSizeFrame(),
     {Status::Unexpected},
     Status::Unexpected},
    {"UpgradeRegionSizeQuietLine",
     faults({{1, RtuFault::Stray}}),
     regionSizeUnder(rules::kUpgradeRegionSize),
     rtu::regionSizeFrame(),
     {Status::NoReply},
     Status::NoReply,
     4100ms,
     3000ms},
    {"VerifyRegionSizeAsksAgainAfterAnyFailure",
     faults({{1, RtuFault::Refusal}, {2, RtuFault::Stray}}),
     regionSizeUnder(rules::kVerifyRegionSize),
     rtu::regionSizeFrame(),
     {Status::Refused, Status::NoReply, Status::Ok},
     Status::Ok,
     4100ms,
     3000ms},
    {"UpgradeRegionSumAgrees",
     {},
     regionSumUnder(rules::kUpgradeRegionSum, startingRegionSum()),
     rtu::regionSumFrame(startingRegionSum()),
     {Status::Ok},
     Status::Ok},
    {"UpgradeRegionSumUnexpected",
     onlyReply("07"),
     regionSumUnder(rules::kUpgradeRegionSum, startingRegionSum()),
     rtu::regionSumFrame(startingRegionSum()),
     {Status::Unexpected},
     Status::Unexpected},
    {"RegionSumDiffersIsRefused",
     {},
     regionSumUnder(rules::kVerifyRegionSum, std::uint16_t(startingRegionSum() + 1)),
     rtu::regionSumFrame(std::uint16_t(startingRegionSum() + 1)),
     {Status::Refused},
     Status::Refused},
    // The RTU sums its whole region before it answers: ten seconds a send.
    {"VerifyRegionSumAsksAgainOnlyWhenUnanswered",
     faults({{1, RtuFault::NoReply}, {2, RtuFault::Stray}}),
     regionSumUnder(rules::kVerifyRegionSum, startingRegionSum()),
     rtu::regionSumFrame(startingRegionSum()),
     {Status::NoReply, Status::NoReply, Status::Ok},
     Status::Ok,
     22100ms,
     20000ms},
};

INSTANTIATE_TEST_SUITE_P(RtuClient, Sends, testing::ValuesIn(kSendCases),
                         [](const testing::TestParamInfo<SendCase>& info) {
                             return std::string(info.param.name);
                         });

struct ReadCase {
    const char* name;
    std::function<void(SimRig&)> arrange;
    rtu::ReadRule rule;
    Status result;
    std::size_t requests;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class Reads : public testing::TestWithParam<ReadCase> {};

// The default simulator's MAC address starts 00 60.
TEST_P(Reads, ConfirmedWordOrWhyNot) {
    const ReadCase& c = GetParam();
    SimRig rig;
    if (c.arrange) {
        c.arrange(rig);
    }
    RtuClient client(rig.link);
    const rtu::Result<rtu::Word> read = client.readWord(rtu::kMacAddress, c.rule);
    EXPECT_EQ(read.status, c.result);
    EXPECT_EQ(read.value, c.result == Status::Ok ? (rtu::Word{0x00, 0x60}) : rtu::Word{});
    EXPECT_EQ(rig.requests(),
              std::vector<QByteArray>(c.requests, rtu::readWordFrame(rtu::kMacAddress)));
}

const ReadCase kReadCases[] = {
    {"ReadTwiceAlike", {}, rules::kReadOnce, Status::Ok, 2},
    {"Refused", faults({{1, RtuFault::Refusal}}), rules::kReadOnce, Status::Refused, 1},
    {"Unexpected", onlyReply("07000000"), rules::kReadOnce, Status::Unexpected, 1},
    {"NoReply", silent(), rules::kReadOnce, Status::NoReply, 1},
    {"SecondReadRefused", faults({{2, RtuFault::Refusal}}), rules::kReadOnce, Status::Unconfirmed,
     2},
    {"SecondReadUnanswered", faults({{2, RtuFault::NoReply}}), rules::kReadOnce, Status::NoReply,
     2},
    // Another word's reply to the second read: the two differ.
    {"SecondReadDiffers",
     [](SimRig& rig) {
         rig.rtu.faults().atRequest[2] = RtuFault::NoReply;
         rig.port.inject(hex("02333368"), 1100ms);
     },
     rules::kReadOnce, Status::Unconfirmed, 2},
    // A doubled or stray-led reply fails the quiet line and so the read.
    {"DoubleReply", faults({{1, RtuFault::Double}}), rules::kReadOnce, Status::NoReply, 1},
    {"StrayByte", faults({{1, RtuFault::Stray}}), rules::kReadOnce, Status::NoReply, 1},
    {"DoubleConfirmingReply", faults({{2, RtuFault::Double}}), rules::kReadOnce, Status::NoReply,
     2},
    // The first word of a block is read again while unanswered, then confirmed once.
    {"FirstOfBlockAfterTwoSilences", faults({{1, RtuFault::NoReply}, {2, RtuFault::NoReply}}),
     rules::kReadFirstOfBlock, Status::Ok, 4},
    {"FirstOfBlockSilent", silent(), rules::kReadFirstOfBlock, Status::NoReply, 3},
    {"FirstOfBlockRefusedIsNotReadAgain", faults({{1, RtuFault::Refusal}}),
     rules::kReadFirstOfBlock, Status::Refused, 1},
    // The reply held back from the first read comes in right ahead of the second's: the quiet
    // line fails that exchange rather than take the first four bytes.
    {"HeldBackReplyCannotPassForTheNext", faults({{1, RtuFault::HeldBack}}),
     rules::kReadFirstOfBlock, Status::Ok, 4},
    // A word that must be read: whole confirmed reads until one gives it.
    {"UntilConfirmedAfterAnUnconfirmedRead", faults({{2, RtuFault::Refusal}}),
     rules::kReadUntilConfirmed, Status::Ok, 4},
    {"UntilConfirmedSilent", silent(), rules::kReadUntilConfirmed, Status::NoReply, 3},
};

INSTANTIATE_TEST_SUITE_P(RtuClient, Reads, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             return std::string(info.param.name);
                         });

// The port lost during a call's first request: that call and every later one end with
// PortLost, and nothing more goes out after the port's own warning.
TEST(RtuClient, PortLostEndsThisCallAndEveryLaterOne) {
    struct Call {
        const char* name;
        std::function<Status(RtuClient&)> call;
    };
    const Call calls[] = {
        {"eraseSector",
         [](RtuClient& c) { return c.eraseSector(0x008000, rules::kUpgradeErase).status; }},
        {"eraseSectors",
         [](RtuClient& c) {
             return c.eraseSectors({0x004000, 0x006000}, rules::kConfigurationErase).status;
         }},
        {"writeBytes",
         [](RtuClient& c) {
             return c.writeBytes(0x020000, hex("00"), rules::kConfigurationWrite).status;
         }},
        {"readWord",
         [](RtuClient& c) {
             return c.readWord(rtu::kMacAddress, rules::kReadUntilConfirmed).status;
         }},
        {"regionSize", [](RtuClient& c) { return c.regionSize(rules::kVerifyRegionSize).status; }},
        {"checkRegionSum",
         [](RtuClient& c) { return c.checkRegionSum(0, rules::kVerifyRegionSum).status; }},
    };
    for (const Call& lost : calls) {
        SCOPED_TRACE(lost.name);
        SimRig rig;
        rig.port.closeOnLoss();
        rig.port.setOnWait([&rig] { rig.port.unplug(); });
        RtuClient client(rig.link);
        EXPECT_EQ(lost.call(client), Status::PortLost);
        EXPECT_EQ(rig.requests().size(), 1u);
        for (const Call& later : calls) {
            EXPECT_EQ(later.call(client), Status::PortLost) << later.name;
        }
        EXPECT_EQ(rig.requests().size(), 1u);
        EXPECT_EQ(rig.events.warnings, QStringList{"The device was removed"});
    }
}

// Both configuration sectors in every round, window events after each erase, up to four rounds.
TEST(RtuClient, EraseSectorsInRounds) {
    const QByteArray low = rtu::eraseSectorFrame(0x004000);
    const QByteArray high = rtu::eraseSectorFrame(0x006000);
    struct Case {
        const char* name;
        std::function<void(SimRig&)> arrange;
        Status result;
        std::vector<QByteArray> requests;
    };
    const Case cases[] = {
        {"BothAtOnce", {}, Status::Ok, {low, high}},
        {"HighRefusedOnce", faults({{2, RtuFault::Refusal}}), Status::Ok, {low, high, low, high}},
        {"AlwaysRefused",
         [](SimRig& rig) {
             for (int k = 1; k <= 8; ++k) {
                 rig.rtu.faults().atRequest[k] = RtuFault::Refusal;
             }
         },
         Status::Refused,
         {low, high, low, high, low, high, low, high}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        if (c.arrange) {
            c.arrange(rig);
        }
        RtuClient client(rig.link);
        EXPECT_EQ(client.eraseSectors({0x004000, 0x006000}, rules::kConfigurationErase).status,
                  c.result);
        EXPECT_EQ(rig.requests(), c.requests);
    }
}

// Words read in blocks: a fault on any one exchange, at a block's edges above all, costs re-reads
// but never a wrong word. A late reply shows only in the exchange after the one it answers, which
// at a block's last word is the first of the next block.
constexpr std::uint32_t kWordsAt = 0x020000;
constexpr int kBlock = rules::kReadBlockWords;
constexpr int kWordCount = 2 * kBlock + kBlock / 2;  // two whole blocks and a part one

// No two neighbouring words alike, so that a reply taken for its neighbour's shows.
QByteArray wordPattern() {
    QByteArray bytes;
    for (int i = 0; i < 2 * kWordCount; ++i) {
        bytes.append(char((i * 29 + 7) & 0xFF));
    }
    return bytes;
}

struct WordFault {
    const char* name;
    RtuFault fault;
    std::chrono::milliseconds slowBy{0};
};

void PrintTo(const WordFault& f, std::ostream* os) {
    *os << f.name;
}

// Every fault a single request can meet that leaves the RTU answering the next one.
const WordFault kWordFaults[] = {
    {"late", RtuFault::HeldBack},
    {"slow short", RtuFault::Slow, 300ms},
    {"slow at the time-out", RtuFault::Slow, 1200ms},
    {"slow beyond the time-out", RtuFault::Slow, 2500ms},
    {"double", RtuFault::Double},
    {"stray", RtuFault::Stray},
    {"silent", RtuFault::NoReply},
    {"late past every time-out", RtuFault::LateReply},
    {"wrong first byte", RtuFault::WrongFirstByte},
    {"refusal", RtuFault::Refusal},
    {"long reply", RtuFault::LongReply},
    {"short reply", RtuFault::ShortReply},
};

class ReadWordsUnderFault : public testing::TestWithParam<WordFault> {};

TEST_P(ReadWordsUnderFault, EveryWordIsExactWithTheFaultAtABlockEdge) {
    const WordFault& fault = GetParam();
    // Requests of a clean read, one a word: the first two and one inside the first block, the
    // last two of each whole block and the first two after it, the last two of all.
    const int placements[] = {1,
                              2,
                              kBlock / 2,
                              kBlock - 1,
                              kBlock,
                              kBlock + 1,
                              kBlock + 2,
                              2 * kBlock - 1,
                              2 * kBlock,
                              2 * kBlock + 1,
                              2 * kBlock + 2,
                              kWordCount - 1,
                              kWordCount};
    for (const int at : placements) {
        SCOPED_TRACE(testing::Message() << "at request " << at);
        SimRig rig;
        rig.rtu.setBytes(kWordsAt, wordPattern());
        rig.rtu.faults().atRequest[at] = fault.fault;
        rig.rtu.faults().slowBy[at] = fault.slowBy;
        RtuClient client(rig.link);
        const rtu::Result<rtu::Words> read =
            client.readWords(kWordsAt, kWordCount, rtu::WordReads::OnceWhileClean);
        EXPECT_EQ(read.status, Status::Ok);
        EXPECT_EQ(read.value.bytes.toHex(' ').toStdString(),
                  wordPattern().toHex(' ').toStdString());
        // A reply slow but within its time-out costs nothing; any other fault costs confirmed
        // re-reads of two blocks at most.
        EXPECT_LE(rig.requests().size(), std::size_t(kWordCount + 2 * 2 * kBlock + 3));
    }
}

INSTANTIATE_TEST_SUITE_P(RtuClient, ReadWordsUnderFault, testing::ValuesIn(kWordFaults),
                         [](const testing::TestParamInfo<WordFault>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST(RtuClient, ReadWordsOnACleanLineReadsEachWordOnceAndReportsTheBytes) {
    SimRig rig;
    rig.rtu.setBytes(kWordsAt, wordPattern());
    RtuClient client(rig.link);
    std::vector<qsizetype> reported;
    const rtu::Result<rtu::Words> read =
        client.readWords(kWordsAt, kWordCount, rtu::WordReads::OnceWhileClean,
                         [&reported](qsizetype bytes) { reported.push_back(bytes); });
    EXPECT_EQ(read.status, Status::Ok);
    EXPECT_EQ(read.value.bytes, wordPattern());
    std::vector<QByteArray> once;
    for (int i = 0; i < kWordCount; ++i) {
        once.push_back(rtu::readWordFrame(kWordsAt + 2 * std::uint32_t(i)));
    }
    EXPECT_EQ(rig.requests(), once);
    ASSERT_EQ(reported.size(), std::size_t(kWordCount));
    EXPECT_EQ(reported.front(), 2);
    EXPECT_EQ(reported.back(), 2 * kWordCount);
}

// A line gone silent, or the port lost, at a block's edge: the read ends there, naming the
// first word it could not read, and sends nothing after a lost port.
TEST(RtuClient, ReadWordsStopsAtASilentLineOrALostPort) {
    // The words before the silence are each read once; the block that met it is read again
    // from its start, confirmed, or from the block before when the silence began at its first
    // word, and that first word of the re-read is the one named.
    struct Case {
        int at;  // the request from which on the line is silent or the port gone
        int unread;
    };
    for (const Case c : {Case{1, 0}, Case{kBlock, 0}, Case{kBlock + 1, 0}, Case{kBlock + 2, kBlock},
                         Case{kWordCount, 2 * kBlock}}) {
        const int at = c.at;
        SCOPED_TRACE(testing::Message() << "at request " << at);
        {
            SimRig rig;
            rig.rtu.faults().silentFrom = at;
            RtuClient client(rig.link);
            const rtu::Result<rtu::Words> read =
                client.readWords(kWordsAt, kWordCount, rtu::WordReads::OnceWhileClean);
            EXPECT_EQ(read.status, Status::NoReply);
            EXPECT_EQ(read.value.unread, kWordsAt + 2 * std::uint32_t(c.unread))
                << std::hex << read.value.unread;
        }
        SimRig rig;
        rig.port.closeOnLoss();
        rig.port.setOnWait([&] {
            if (int(rig.rtu.requests().size()) == at) {
                rig.port.unplug();
            }
        });
        RtuClient client(rig.link);
        const rtu::Result<rtu::Words> read =
            client.readWords(kWordsAt, kWordCount, rtu::WordReads::OnceWhileClean);
        EXPECT_EQ(read.status, Status::PortLost);
        EXPECT_EQ(read.value.unread, kWordsAt + 2 * std::uint32_t(at - 1));
        EXPECT_EQ(int(rig.requests().size()), at);
        EXPECT_EQ(rig.events.warnings, QStringList{"The device was removed"});
    }
}

}  // namespace

/*
 * Runs DownloadNodeAddress against a simulated RTU and checks which texts it takes, the frames it
 * sends, how it repeats a failed attempt and what it saves before erasing. The new address shares
 * its block with the MAC address and network settings, so a run reads those first, erases, and
 * writes them back with the new address last. Tests set faults by request number before the run,
 * then compare the RTU's memory, the recorded events and the recovery file. A rig keeps its
 * requests, erases and recovery lines from one attempt to the next, so the counts cover the whole
 * test.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "operations/ConfigurationBlock.h"
#include "operations/ConfigurationErase.h"
#include "operations/NodeAddressDownload.h"
#include "testsupport/SimRig.h"

using Status = RecordingEvents::Stage;
using namespace node_download;

namespace {
// Holds 0xFF, which is also what an erased byte reads as, and 0x7F and 0x80, on either side of the
// signed char limit.
const std::array<std::uint8_t, 6> kMac{0xDE, 0x00, 0xFF, 0x01, 0x7F, 0x80};

struct NodeRig : SimRig {
    NodeRig() {
        rtu.setMacAddress(kMac);
        rtu.setNetwork({10, 1, 2, 30}, {255, 255, 255, 0}, {10, 1, 2, 1});
        rtu.setNodeAddress(0xFF);
    }
    bool run(const QString& typed) { return DownloadNodeAddress(op(), typed); }
    // 24 bytes: network settings at offset 0x00, four unused bytes at 0x0C, the MAC address at
    // 0x10 and the two copies of the node address at 0x16.
    QByteArray block() const { return rtu.bytesAt(0x5FE0, 0x18); }
    // A file that cannot be opened gives an empty list, just like a file without lines. Each line
    // ends in CR LF, so the empty piece after the last one is skipped.
    QStringList recoveryLines() const {
        QFile file(session.recoveryPath());
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
};

// The nine reads, each confirmed by a second read of the same word.
std::vector<QByteArray> readPhase() {
    // The MAC address comes first, then the network settings. The old node address is not read,
    // since it is about to be replaced.
    return confirmedReads({0x5FF0, 0x5FF2, 0x5FF4, 0x5FE0, 0x5FE2, 0x5FE4, 0x5FE6, 0x5FE8, 0x5FEA});
}

// Request numbers (from 1) of a run that reads, erases and writes at the first attempt.
constexpr int kMacWrite = 21;
// Nine words read twice take requests 1 to 18 and the erases 19 and 20, which puts the MAC write
// at 21 and the other two right behind it. A failed read or a repeated try earlier in the run
// shifts these numbers.
constexpr int kNetworkWrite = 22;
constexpr int kNodeWrite = 23;
}  // namespace

// The expected block is the old one with only the node address changed, apart from four bytes that
// the erase clears and no write restores.
TEST(NodeAddressDownload, GoodRtuExactExchangesAndBlockAfterwards) {
    NodeRig rig;
    const QByteArray before = rig.block();
    EXPECT_TRUE(rig.run(QStringLiteral("200")));

    std::vector<QByteArray> expected = readPhase();
    expected.push_back(hex("02030100400044"));
    expected.push_back(hex("02030100600064"));
    // 0x5B is the low byte of 09 + 03 + 00 + 5F + F0, the part of the sum before the data. With
    // the MAC bytes added the sum is 0x338, so the frame ends in 38.
    expected.push_back(QByteArray::fromHex("020903005FF0DE00FF017F80") +
                       char((0x5B + 0xDE + 0x00 + 0xFF + 0x01 + 0x7F + 0x80) & 0xFF));
    expected.push_back(QByteArray::fromHex("020F03005FE00A01021EFFFFFF000A01020187"));
    expected.push_back(QByteArray::fromHex("020503005FF6C8C8ED"));
    EXPECT_EQ(rig.requests(), expected + blockReadBack());

    QByteArray after = before;
    after[0x16] = char(200);
    after[0x17] = char(200);
    after.replace(0x0C, 4, QByteArray(4, char(0xFF)));  // neither read nor written
    EXPECT_EQ(rig.block(), after);
    // Attempts are counted from the first one, so even a run without a failure reports "Retry: 1".
    EXPECT_EQ(rig.events.attempts, QStringList{"Retry: 1"});
    // "Complete" once the block has been read back, not at the node write's acknowledgement.
    EXPECT_EQ(rig.events.stages,
              (std::vector<Status>{{kWorking, Colour::Yellow}, {kComplete, Colour::Green}}));
    EXPECT_EQ(rig.events.marks.value(Field::RtuAddress), Colour::Green);
    EXPECT_FALSE(rig.log.isOpen());
}

// Only plain decimal numbers from 100 to 255 pass. "1e2" and "0x64" would both be 100 in another
// notation and are refused all the same.
TEST(NodeAddressDownload, RefusedTextsSendNothing) {
    for (const char* typed : {"99", "256", "abc", "-5", "", "1e2", "+200", "2 0", "0x64"}) {
        NodeRig rig;
        EXPECT_FALSE(rig.run(QString::fromLatin1(typed))) << typed;
        EXPECT_TRUE(rig.requests().empty()) << typed;
        EXPECT_EQ(rig.events.lastStage(), (Status{kInvalidAddress, Colour::Red})) << typed;
        EXPECT_EQ(rig.events.marks.value(Field::RtuAddress), Colour::Red);
        EXPECT_TRUE(rig.logLines().isEmpty());
        EXPECT_TRUE(rig.events.attempts.isEmpty());
        EXPECT_FALSE(rig.log.isOpen());
    }
}

TEST(NodeAddressDownload, AcceptedTexts) {
    // The smallest int stands for a refused text. Leading zeros and a leading space are accepted,
    // but the value still has to lie in the range: "0100" is 100, while "007" is 7 and too low.
    const std::vector<std::pair<QString, int>> cases{{"100", 100},
                                                     {"255", 255},
                                                     {" 150", 150},
                                                     {"0100", 100},
                                                     {"00255", 255},
                                                     {"007", std::numeric_limits<int>::min()},
                                                     {"0256", std::numeric_limits<int>::min()},
                                                     {"1000", std::numeric_limits<int>::min()}};
    for (const auto& [typed, value] : cases) {
        const auto parsed = parseNodeAddress(typed);
        EXPECT_EQ(parsed.value_or(std::numeric_limits<int>::min()), value) << typed.toStdString();
    }
    NodeRig rig;
    EXPECT_TRUE(rig.run(QStringLiteral("255")));
    EXPECT_EQ(rig.rtu.bytesAt(0x5FF6, 2), QByteArray::fromHex("FFFF"));
    EXPECT_EQ(rig.requests().at(kNodeWrite - 1), QByteArray::fromHex("020503005FF6FFFF5B"));
}

// Each of the three attempts makes four requests, the first for 0x5FF0 and the fourth for 0x5FF2.
// A word that fails does not end the attempt at once, but the erase is never reached.
TEST(NodeAddressDownload, SilentRtuTwelveExchangesNoErase) {
    NodeRig rig;
    rig.rtu.faults().silentFrom = 1;
    EXPECT_FALSE(rig.run(QStringLiteral("150")));
    EXPECT_EQ(rig.requests().size(), 12u);
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(rig.requests()[attempt * 4], readFrame(0x5FF0));
        EXPECT_EQ(rig.requests()[attempt * 4 + 3], readFrame(0x5FF2));
    }
    EXPECT_EQ(rig.events.attempts, (QStringList{"Retry: 1", "Retry: 2", "Retry: 3"}));
    EXPECT_EQ(rig.events.lastStage(), (Status{kFailed, Colour::Red}));
    EXPECT_EQ(rig.events.stages[1], (Status{kRetrying, Colour::Yellow}));
    EXPECT_TRUE(rig.rtu.erases().empty());
    EXPECT_TRUE(rig.recoveryLines().isEmpty());
}

// A port that is not open stays so: one warning, no further attempt.
TEST(NodeAddressDownload, ClosedPortWarnsOnceAndStops) {
    NodeRig rig;
    rig.port.close();
    EXPECT_FALSE(rig.run(QStringLiteral("150")));
    EXPECT_EQ(rig.events.warnings.size(), 1);
    EXPECT_EQ(rig.events.attempts, QStringList{"Retry: 1"});
    EXPECT_EQ(rig.events.lastStage(), (Status{kFailed, Colour::Red}));
}

TEST(NodeAddressDownload, WrongFirstByteFinishesReadsThenRetries) {
    NodeRig rig;
    rig.rtu.faults().atRequest[3] = RtuFault::WrongFirstByte;  // the first read of 0x5FF2
    EXPECT_TRUE(rig.run(QStringLiteral("150")));
    const auto requests = rig.requests();
    // A word that gave no value is not read again; the others are.
    std::vector<QByteArray> first = readPhase();
    // Index 3 is the confirming read of 0x5FF2, which is left out because the first read gave
    // nothing to confirm. That makes 17 requests in the first attempt, and the second starts at
    // index 17 with all 18.
    first.erase(first.begin() + 3);
    EXPECT_EQ(std::vector<QByteArray>(requests.begin(), requests.begin() + 17), first);
    EXPECT_EQ(std::vector<QByteArray>(requests.begin() + 17, requests.begin() + 35), readPhase());
    EXPECT_EQ(rig.events.stages[1], (Status{kRetrying, Colour::Yellow}));
    EXPECT_EQ(rig.events.attempts, (QStringList{"Retry: 1", "Retry: 2"}));
}

// A refused write is repeated on its own, without a new attempt or another erase. The box changes
// colour twice, red and then green.
TEST(NodeAddressDownload, NodeWriteRefusedOnceThenAcknowledged) {
    NodeRig rig;
    rig.rtu.faults().atRequest[kNodeWrite] = RtuFault::Refusal;  // write 3's first try
    EXPECT_TRUE(rig.run(QStringLiteral("200")));
    EXPECT_EQ(rig.events.stages, (std::vector<Status>{{kWorking, Colour::Yellow},
                                                      {kTryFailed, Colour::Red},
                                                      {kComplete, Colour::Green}}));
    EXPECT_EQ(rig.events.order.filter("colour").size(), 2);
    EXPECT_EQ(rig.events.marks.value(Field::RtuAddress), Colour::Green);
}

// An acknowledgement left in the reply store never counts for a later write that gets none.
TEST(NodeAddressDownload, LeftoverAcknowledgementNeverCounts) {
    NodeRig rig;
    for (int k = kNetworkWrite; k < kNetworkWrite + 3; ++k) {
        rig.rtu.faults().atRequest[k] = RtuFault::NoReply;  // all tries of the network write
    }
    // The later attempts get no answer either. The last acknowledgement received is the one for
    // the MAC write, and it must not complete anything.
    rig.rtu.faults().silentFrom = kNetworkWrite + 3;
    EXPECT_FALSE(rig.run(QStringLiteral("200")));
    // Without this check the loop below would pass on an empty list.
    EXPECT_FALSE(rig.events.stages.empty());
    for (const auto& s : rig.events.stages) {
        EXPECT_NE(s.text, kComplete);
    }
}

// Six MAC bytes and three times four network bytes make 18 consecutive values per round, matching
// the step of 18. The last round starts at 252 and wraps past 255 to 0.
TEST(NodeAddressDownload, EveryByteValueWrittenBackUnchanged) {
    for (int base = 0; base < 256; base += 18) {
        NodeRig rig;
        std::array<std::uint8_t, 6> mac{};
        std::array<std::uint8_t, 4> ip{}, mask{}, gateway{};
        for (int i = 0; i < 6; ++i) {
            mac[i] = std::uint8_t(base + i);
        }
        for (int i = 0; i < 4; ++i) {
            ip[i] = std::uint8_t(base + 6 + i);
            mask[i] = std::uint8_t(base + 10 + i);
            gateway[i] = std::uint8_t(base + 14 + i);
        }
        rig.rtu.setMacAddress(mac);
        rig.rtu.setNetwork(ip, mask, gateway);
        const QByteArray macBefore = rig.rtu.bytesAt(0x5FF0, 6);
        const QByteArray networkBefore = rig.rtu.bytesAt(0x5FE0, 12);
        EXPECT_TRUE(rig.run(QStringLiteral("123")));
        EXPECT_EQ(rig.rtu.bytesAt(0x5FF0, 6), macBefore) << base;
        EXPECT_EQ(rig.rtu.bytesAt(0x5FE0, 12), networkBefore) << base;
    }
}

// After a failure past the erase, the retry reads an empty block; the values read before the
// erase are the ones written back.
TEST(NodeAddressDownload, RetryAfterFailurePastTheEraseRestoresTheOriginalMac) {
    NodeRig rig;
    const QByteArray mac = rig.rtu.bytesAt(0x5FF0, 6);
    const QByteArray network = rig.rtu.bytesAt(0x5FE0, 12);
    for (int k = kMacWrite; k < kMacWrite + 3; ++k) {
        rig.rtu.faults().atRequest[k] = RtuFault::Refusal;  // all three tries of the MAC write
    }
    EXPECT_TRUE(rig.run(QStringLiteral("222")));
    // Two erases in each of two attempts. The second attempt reads only FF from the erased block,
    // so the MAC and network checks below hold only if the values of the first attempt were kept.
    EXPECT_EQ(rig.rtu.erases().size(), 4u);
    EXPECT_EQ(rig.rtu.bytesAt(0x5FF0, 6), mac);
    EXPECT_EQ(rig.rtu.bytesAt(0x5FE0, 12), network);
    EXPECT_EQ(rig.rtu.byteAt(0x5FF6), 222);
    // The second attempt adds no line of its own.
    EXPECT_EQ(rig.recoveryLines().size(), 1);
}

TEST(NodeAddressDownload, RecoveryLineIsWrittenBeforeTheErase) {
    NodeRig rig;
    bool lineBeforeErase = false;
    // The callback runs while the port waits for a reply. It looks at the file when the first
    // erase is the latest request and the only erase so far; if that moment never came, the flag
    // would stay false and the test would fail.
    rig.port.setOnWait([&] {
        if (!rig.rtu.requests().empty() && rig.rtu.requests().back() == hex("02030100400044") &&
            rig.rtu.erases().size() == 1) {
            lineBeforeErase = rig.recoveryLines().size() == 1;
        }
    });
    EXPECT_TRUE(rig.run(QStringLiteral("200")));
    EXPECT_TRUE(lineBeforeErase);
    const QStringList lines = rig.recoveryLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("mac=DE:00:FF:01:7F:80")))
        << lines[0].toStdString();
    EXPECT_TRUE(
        lines[0].contains(QStringLiteral("ip=10.1.2.30 mask=255.255.255.0 gateway=10.1.2.1")));
    // The line holds the new node address, next to the MAC address and network settings read from
    // the RTU.
    EXPECT_TRUE(lines[0].contains(QStringLiteral("node=200")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("device=sim:COM1")));
    // A second run appends; nothing empties the file.
    EXPECT_TRUE(rig.run(QStringLiteral("201")));
    EXPECT_EQ(rig.recoveryLines().size(), 2);
}

TEST(NodeAddressDownload, UnwritableRecoveryFileStopsBeforeTheErase) {
    NodeRig rig;
    // The file has to go first, or the folder could not take its name. With a folder there, the
    // path cannot be opened for writing.
    QFile::remove(rig.session.recoveryPath());
    QDir().mkdir(rig.session.recoveryPath());  // a folder in the way
    EXPECT_FALSE(rig.run(QStringLiteral("200")));
    EXPECT_TRUE(rig.rtu.erases().empty());
    EXPECT_EQ(rig.events.warnings.size(), 1);
    EXPECT_EQ(rig.events.lastStage(), (Status{kFailed, Colour::Red}));
    // The MAC address is still in place: without a recovery line on disk, the block is not
    // touched.
    EXPECT_EQ(rig.rtu.bytesAt(0x5FF0, 6), QByteArray::fromHex("DE00FF017F80"));
}

// The address is taken once per press: the text it came from changing while the download runs,
// even across a retry, changes nothing.
TEST(NodeAddressDownload, EditingTheBoxDuringTheDownloadChangesNothing) {
    NodeRig rig;
    rig.rtu.faults().atRequest[1] = RtuFault::WrongFirstByte;  // the first attempt fails
    QString typed = QStringLiteral("200");
    // Overwrites the text at the first wait, before the second attempt begins. An attempt that
    // parsed it again could pick up 111 instead of 200.
    rig.port.setOnWait([&] { typed = QStringLiteral("111"); });
    EXPECT_TRUE(DownloadNodeAddress(rig.op(), typed));
    EXPECT_EQ(rig.events.attempts, (QStringList{"Retry: 1", "Retry: 2"}));
    EXPECT_EQ(rig.rtu.bytesAt(0x5FF6, 2), QByteArray(2, char(200)));
}

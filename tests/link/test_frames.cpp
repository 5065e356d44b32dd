/*
 * Checks the byte-level protocol without a port: request builders are compared with whole frames
 * written out in hex, and reply judges with the verdicts expected for canned bytes. Both halves
 * are table-driven, with the case name printed on a mismatch so that the failing row can be found.
 * The length limits have a test of their own, since the fixed frames are all short. No state
 * passes between the tests.
 */
#include <gtest/gtest.h>

#include "rtu/RtuProtocol.h"
#include "testsupport/SimRig.h"

struct FrameCase {
    const char* name;
    QByteArray frame;
    // Upper-case hex without spaces, because the built frame is upper-cased before the two are
    // compared as text.
    const char* expected;
};

TEST(Frames, FixedFramesAndWorkedExamples) {
    // Each frame is 02, a length, a command byte, the body and a checksum. The length counts only
    // the body, address included, and the checksum is the low byte of the sum of everything
    // between the 02 and itself. For node 200: 05 + 03 + 00 + 5F + F6 + C8 + C8 = 2ED, so ED ends
    // the frame. Addresses and the region sum go out high byte first.
    const std::vector<FrameCase> cases{
        {"read base type", rtu::readWordFrame(rtu::kBaseType), "020306003FFC44"},
        {"read kernel", rtu::readWordFrame(rtu::kKernelVersion), "020306003FFE46"},
        {"read main version", rtu::readWordFrame(rtu::kMainVersion), "02030603FFFC07"},
        {"read 5FE0", rtu::readWordFrame(0x005FE0), "020306005FE048"},
        {"read 5FE2", rtu::readWordFrame(0x005FE2), "020306005FE24A"},
        {"read 5FE4", rtu::readWordFrame(0x005FE4), "020306005FE44C"},
        {"read 5FE6", rtu::readWordFrame(0x005FE6), "020306005FE64E"},
        {"read 5FE8", rtu::readWordFrame(0x005FE8), "020306005FE850"},
        {"read 5FEA", rtu::readWordFrame(0x005FEA), "020306005FEA52"},
        {"read 5FF0", rtu::readWordFrame(0x005FF0), "020306005FF058"},
        {"read 5FF2", rtu::readWordFrame(0x005FF2), "020306005FF25A"},
        {"read 5FF4", rtu::readWordFrame(0x005FF4), "020306005FF45C"},
        {"read 5FF6", rtu::readWordFrame(0x005FF6), "020306005FF65E"},
        {"erase 4000", rtu::eraseSectorFrame(0x004000), "02030100400044"},
        {"erase 6000", rtu::eraseSectorFrame(0x006000), "02030100600064"},
        {"erase 8000", rtu::eraseSectorFrame(0x008000), "02030100800084"},
        {"erase 20000", rtu::eraseSectorFrame(0x020000), "02030102000006"},
        {"region size", rtu::regionSizeFrame(), "02000404"},
        {"node 200", rtu::writeBytesFrame(rtu::kNodeAddress, hex("C8C8")), "020503005FF6C8C8ED"},
        {"node 100", rtu::writeBytesFrame(rtu::kNodeAddress, hex("6464")), "020503005FF6646425"},
        {"node 150", rtu::writeBytesFrame(rtu::kNodeAddress, hex("9696")), "020503005FF6969689"},
        {"network 10.1.2.30",
         rtu::writeBytesFrame(rtu::kIpAddress, hex("0A01021EFFFFFF000A010201")),
         "020F03005FE00A01021EFFFFFF000A01020187"},
        {"network 192.168.1.10",
         rtu::writeBytesFrame(rtu::kIpAddress, hex("C0A8010AFFFFFF00C0A80101")),
         "020F03005FE0C0A8010AFFFFFF00C0A801012B"},
        {"version", rtu::writeBytesFrame(rtu::kMainVersion, hex("0140")), "02050303FFFC014047"},
        {"region sum", rtu::regionSumFrame(0xABCD), "020205ABCD7F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.frame.toHex().toUpper(), QByteArray(c.expected)) << c.name;
    }
}

TEST(Frames, LengthByteAndChecksumWrap) {
    const QByteArray twelve = rtu::writeBytesFrame(rtu::kIpAddress, QByteArray(12, char(0xFF)));
    // 12 data bytes plus 7 others: 02, length, command, three address bytes and checksum.
    EXPECT_EQ(twelve.size(), 19);
    EXPECT_EQ(std::uint8_t(twelve[1]), 0x0F);
    // 0x0F + 03 + 00 + 5F + E0 + 12 * FF = 0xD45: only the low byte goes out.
    EXPECT_EQ(std::uint8_t(twelve[18]), 0x45);
    // The largest write fills the length byte exactly: 252 data bytes and 3 of address make 255,
    // and one more would not fit in it.
    const QByteArray longest =
        rtu::writeBytesFrame(0x008000, QByteArray(rtu::kMaxWriteData, char(0x01)));
    EXPECT_EQ(longest.size(), 255 + 4);
    // The cast matters where char is signed: FF would otherwise compare as -1.
    EXPECT_EQ(std::uint8_t(longest[1]), 0xFF);
}

struct JudgeCase {
    const char* name;
    Link::Exchange exchange;
    const char* reply;  // the reply store's bytes
    rtu::Verdict acknowledgement;
    rtu::Verdict data;  // as a read-word or region-size reply
    // Looser than the acknowledgement: 06020100 passes here although its fourth byte is not 01.
    rtu::Verdict regionSum;
};

TEST(Frames, ReplyJudgesTellAcknowledgementRefusalGarbageAndSilenceApart) {
    using Exchange = Link::Exchange;
    constexpr auto kAck = rtu::Verdict::Acknowledged;
    constexpr auto kNo = rtu::Verdict::Refused;
    constexpr auto kOdd = rtu::Verdict::Unexpected;
    constexpr auto kNone = rtu::Verdict::NoReply;
    const std::vector<JudgeCase> cases{
        {"acknowledgement", Exchange::Replied, "0602010100", kAck, kOdd, kAck},
        {"wrong last byte", Exchange::Replied, "06020100", kOdd, kOdd, kAck},
        {"negative", Exchange::Replied, "15020101", kNo, kNo, kNo},
        {"read word", Exchange::Replied, "02123456", kOdd, kAck, kOdd},
        {"read word wrong first", Exchange::Replied, "03123456", kOdd, kOdd, kOdd},
        // Bytes left in the store by an earlier exchange never count.
        {"ack left after a time-out", Exchange::TimedOut, "06020101", kNone, kNone, kNone},
        {"read word left after a port failure", Exchange::PortFailure, "02123456", kNone, kNone,
         kNone},
        {"overflowing reply", Exchange::Overflow, "06020101", kNone, kNone, kNone},
    };
    for (const auto& c : cases) {
        // Zeroed first, so bytes beyond a short case are known; the copy does not grow the store,
        // so a case's reply must fit in it.
        rtu::ReplyBytes reply{};
        const QByteArray bytes = hex(c.reply);
        std::copy(bytes.begin(), bytes.end(), reply.begin());
        EXPECT_EQ(rtu::judgeAcknowledgement(c.exchange, reply), c.acknowledgement) << c.name;
        EXPECT_EQ(rtu::judgeDataReply(c.exchange, reply), c.data) << c.name;
        EXPECT_EQ(rtu::judgeRegionSum(c.exchange, reply), c.regionSum) << c.name;
    }
}

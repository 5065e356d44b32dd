/*
 * Feeds request frames straight into the simulated RTU model, with no device or process between,
 * and checks the replies, the flash contents and the record of requests. Time is an argument of
 * each receive call, so gaps between bytes are invented numbers and nothing here sleeps. Tests on
 * the fixture share one model and a clock that moves forward with every send. Loops over cases
 * that change flash, faults or receiver state mostly build a fresh model per case, because flash
 * changes and request numbers carry over from one frame to the next. Faults are set before the
 * request they are keyed to is sent.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "rtu/RtuProtocol.h"
#include "sim/RtuModel.h"

using namespace std::chrono_literals;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so the frames can be written with
// spaces between the bytes.
QByteArray fromHex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

// Upper case with single spaces is the form of the expected strings in this file, which are
// compared as text. A std::string also makes a failed comparison print readable bytes.
std::string toHex(const QByteArray& bytes) {
    return bytes.toHex(' ').toUpper().toStdString();
}

// The model on a line where every frame arrives whole, well apart from the one before.
class RtuModelTest : public testing::Test {
protected:
    // Moves the clock before handing over the bytes, so the default puts a second between frames.
    // A test that wants its second piece to count as the same frame must pass a small step, as the
    // receiver reset test does with 1 ms.
    std::vector<RtuModel::Reply> send(const QByteArray& bytes,
                                      std::chrono::milliseconds after = 1s) {
        m_now += after;
        return rtu.receive(bytes, m_now);
    }
    // The one reply to a frame, as hex; "" when there is none.
    std::string answer(const QByteArray& frame) {
        // More than one reply is reported as a failure but does not stop the test, and the first
        // reply is still returned. Frames expected to give several replies go through send
        // instead.
        const auto replies = send(frame);
        EXPECT_LE(replies.size(), 1u);
        return replies.empty() ? std::string() : toHex(replies.front().bytes);
    }

    RtuModel rtu;
    // Starts well above zero and only grows, since each send adds to it. The model measures the
    // gap between bytes from these values.
    std::chrono::milliseconds m_now{50'000};
};

// The reply is 02, the byte at address + 1, the byte at address, then the low 8 bits of the sum of
// those three. For the IP address 02 + A8 + C0 = 16A, so the last byte is 6A.
struct ReadCase {
    std::uint32_t address;
    const char* reply;
};

TEST_F(RtuModelTest, ReadWordGivesTheByteAtAddressPlusOneFirst) {
    const ReadCase cases[] = {
        {rtu::kBaseType, "02 00 01 03"},    {rtu::kKernelVersion, "02 20 01 23"},
        {rtu::kMainVersion, "02 38 01 3B"}, {rtu::kMacAddress, "02 60 00 62"},
        {rtu::kIpAddress, "02 A8 C0 6A"},   {rtu::kSubnetMask + 2, "02 00 FF 01"},
        {rtu::kNodeAddress, "02 FF FF 00"}, {0x03FFFE, "02 FF FF 00"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.address);
        const QByteArray reply = fromHex(c.reply);
        EXPECT_EQ(answer(rtu::readWordFrame(c.address)), toHex(reply));
        // The casts matter where char is signed: a stored FF would otherwise compare as -1 against
        // the 255 that byteAt gives. These two lines tie the swapped order to the flash itself,
        // not just to the expected text.
        EXPECT_EQ(std::uint8_t(reply[1]), rtu.byteAt(c.address + 1));
        EXPECT_EQ(std::uint8_t(reply[2]), rtu.byteAt(c.address));
    }
}

// A word read also needs the byte at address + 1, here 0x040000, which lies just past the flash.
// The read at 0x03FFFE in the test above is the last one that fits.
TEST_F(RtuModelTest, ReadWordOfTheLastByteIsRefused) {
    EXPECT_EQ(answer(rtu::readWordFrame(0x03FFFF)), "15 00 00 00");
}

TEST_F(RtuModelTest, ContentSettersPlaceBytesInMemoryOrder) {
    rtu.setMacAddress({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01});
    rtu.setNetwork({10, 1, 2, 3}, {255, 255, 0, 0}, {10, 1, 0, 1});
    rtu.setNodeAddress(150);
    rtu.setMainVersion(0x02, 0x05);
    rtu.setKernelVersion(0x01, 0x07);
    rtu.setBaseType(0xFF, 0xFF);
    // The 24 bytes run from the IP address through the mask and the third address, four bytes that
    // no setter touches (still FF), the MAC address and the node address. Node 150 is 0x96 and is
    // stored twice, in both bytes of its word.
    EXPECT_EQ(toHex(rtu.bytesAt(rtu::kIpAddress, 24)),
              "0A 01 02 03 FF FF 00 00 0A 01 00 01 FF FF FF FF AA BB CC DD EE 01 96 96");
    // The base type and the kernel version are neighbouring words, so one read of four bytes
    // covers both and would show a setter that writes outside its own word.
    EXPECT_EQ(toHex(rtu.bytesAt(rtu::kBaseType, 4)), "FF FF 01 07");
    EXPECT_EQ(toHex(rtu.bytesAt(rtu::kMainVersion, 2)), "02 05");
}

// Half-open range: end is the first address after the sector, which is also where the next one
// starts.
struct SectorCase {
    std::uint32_t start;
    std::uint32_t end;
};

TEST_F(RtuModelTest, EraseSetsExactlyItsSectorToFF) {
    const SectorCase sectors[] = {
        {0x004000, 0x006000}, {0x006000, 0x008000}, {0x008000, 0x020000}, {0x020000, 0x040000}};
    for (const SectorCase& s : sectors) {
        SCOPED_TRACE(s.start);
        RtuModel model;
        // Zeros just inside and just outside the sector show where the erase stops.
        for (std::uint32_t at : {s.start - 1, s.start, s.end - 1, s.end}) {
            // Leaves out the two neighbours that cannot be written: 0x003FFF, below the first
            // sector, is in the boot sector, and 0x040000, after the last one, is past the flash.
            if (at >= 0x004000 && at < RtuModel::kFlashSize) {
                model.receive(rtu::writeBytesFrame(at, fromHex("00")), 0ms);
            }
        }
        // Taken after the zeros are written, so the comparisons on both sides of the sector
        // include them. An erase one byte too long would turn a neighbouring zero into FF and show
        // up here.
        const QByteArray before = model.flash();
        const auto replies = model.receive(rtu::eraseSectorFrame(s.start), 1s);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(toHex(replies[0].bytes), "06 02 01 01");
        EXPECT_EQ(model.bytesAt(s.start, int(s.end - s.start)),
                  QByteArray(int(s.end - s.start), char(0xFF)));
        EXPECT_EQ(model.flash().left(s.start), before.left(s.start));
        EXPECT_EQ(model.flash().mid(s.end), before.mid(s.end));
        EXPECT_EQ(model.erases(), std::vector<std::uint32_t>{s.start});
    }
}

// An erase must name the exact start of an erasable sector. The addresses cover the boot sector
// (0x000000 to 0x003FFC), one byte past a start, the middle and last byte of a sector, and the
// first address after the flash.
TEST_F(RtuModelTest, EraseOfAnyOtherAddressIsRefused) {
    const QByteArray before = rtu.flash();
    for (std::uint32_t at :
         {0x000000u, 0x002000u, 0x003FFCu, 0x004001u, 0x005000u, 0x007FFFu, 0x010000u, 0x040000u}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(answer(rtu::eraseSectorFrame(at)), "15 02 01 00");
    }
    EXPECT_EQ(rtu.flash(), before);
    EXPECT_TRUE(rtu.erases().empty());
    EXPECT_EQ(rtu.flashChanges(), 0);
}

// The result is the bitwise AND of stored and written, as in NOR flash, where only an erase sets
// bits again. A5 is 1010 0101 and 3C is 0011 1100, which leaves 0010 0100, or 24.
struct NorCase {
    const char* stored;
    const char* written;
    const char* result;
};

TEST_F(RtuModelTest, WriteOnlyClearsBits) {
    const NorCase cases[] = {
        {"FF", "0F", "0F"}, {"F0", "0F", "00"}, {"00", "FF", "00"},
        {"AA", "FF", "AA"}, {"A5", "3C", "24"}, {"FF FF FF", "01 02 03", "01 02 03"},
    };
    for (const NorCase& c : cases) {
        SCOPED_TRACE(c.written);
        RtuModel model;
        const QByteArray stored = fromHex(c.stored);
        // The flash at this address starts as FF in a new model, so the first write stores its
        // bytes exactly. Only the second write puts the AND to the test.
        ASSERT_EQ(model.receive(rtu::writeBytesFrame(0x020000, stored), 0s).size(), 1u);
        const auto replies = model.receive(rtu::writeBytesFrame(0x020000, fromHex(c.written)), 1s);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(toHex(replies[0].bytes), "06 02 01 01");
        EXPECT_EQ(toHex(model.bytesAt(0x020000, int(stored.size()))), toHex(fromHex(c.result)));
    }
}

TEST_F(RtuModelTest, WriteIntoTheBootSectorOrPastTheEndIsRefused) {
    struct Case {
        std::uint32_t address;
        const char* data;
        const char* reply;
    };
    // A write is accepted or refused as a whole. Two bytes at 0x003FFF would put only their first
    // in the boot sector, and two at 0x03FFFF only their second past the end, yet neither changes
    // anything. One byte at 0x03FFFF or at 0x004000 is just inside the limits.
    const Case cases[] = {
        {0x003FFC, "00 00", "15 02 01 00"}, {0x003FFF, "00 00", "15 02 01 00"},
        {0x03FFFF, "00 00", "15 02 01 00"}, {0x03FFFF, "00", "06 02 01 01"},
        {0x004000, "00", "06 02 01 01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        RtuModel model;
        const QByteArray before = model.flash();
        const auto replies = model.receive(rtu::writeBytesFrame(c.address, fromHex(c.data)), 0s);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(toHex(replies[0].bytes), c.reply);
        const bool accepted = QByteArray(c.reply).startsWith("06");
        // Holds for the accepted cases only because both addresses contain something other than 00
        // in a new model; writing a value already stored would leave the flash equal.
        EXPECT_EQ(model.flash() == before, !accepted);
        EXPECT_EQ(model.flashChanges(), accepted ? 1 : 0);
    }
}

// The region runs from 0x008000 to the end of the flash at 0x040000: 0x38000 bytes, which is 224
// times 1024.
TEST_F(RtuModelTest, RegionSizeReplyGives224KilobytesInByteThree) {
    const auto replies = send(rtu::regionSizeFrame());
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].bytes.size(), 7);
    EXPECT_EQ(std::uint8_t(replies[0].bytes[0]), 0x02);
    EXPECT_EQ(std::uint8_t(replies[0].bytes[2]), 224);
}

TEST_F(RtuModelTest, RegionSumAgreesOnlyWithTheSumOfTheRegion) {
    // Both sectors of the region are erased first so that the sum can be worked out by hand; a new
    // model holds other bytes there, such as the main version.
    ASSERT_EQ(answer(rtu::eraseSectorFrame(0x008000)), "06 02 01 01");
    ASSERT_EQ(answer(rtu::eraseSectorFrame(0x020000)), "06 02 01 01");
    // 0x38000 bytes of 0xFF: 0x37C8000, of which 16 bits are kept.
    EXPECT_EQ(rtu.regionSum(), 0x8000);
    struct Case {
        std::uint16_t sum;
        const char* reply;
    };
    for (const Case& c : {Case{0x8000, "06"}, Case{0x8001, "15"}, Case{0x0000, "15"}}) {
        EXPECT_EQ(answer(rtu::regionSumFrame(c.sum)), c.reply) << c.sum;
    }
    // One byte cleared in the region lowers the sum by 0xFF; bytes below the region do not count.
    ASSERT_EQ(answer(rtu::writeBytesFrame(0x008000, fromHex("00"))), "06 02 01 01");
    ASSERT_EQ(answer(rtu::writeBytesFrame(0x007FFF, fromHex("00"))), "06 02 01 01");
    // 0x8000 - 0xFF = 0x7F01, for the one byte at 0x008000 that went from FF to 00. Had the byte
    // at 0x007FFF counted as well, the sum would be 0x7E02.
    EXPECT_EQ(answer(rtu::regionSumFrame(0x7F01)), "06");
    EXPECT_EQ(answer(rtu::regionSumFrame(0x8000)), "15");
}

TEST_F(RtuModelTest, FramesThatAreNotUnderstoodGetNoReply) {
    struct Case {
        const char* name;
        QByteArray frame;
        bool counted;  // a valid frame, so it has a request number
    };
    // Apart from the first, each frame is well formed with a valid checksum and fails on its
    // command or its payload length. The first has 59 where the sum of the bytes after the start
    // byte, 03 + 06 + 00 + 5F + F0 = 158, calls for 58.
    const Case cases[] = {
        {"bad checksum", fromHex("02 03 06 00 5F F0 59"), false},
        {"unknown command", rtu::buildFrame(rtu::Command(0x07), fromHex("00 5F F0")), true},
        {"command 0x02", rtu::buildFrame(rtu::Command(0x02), {}), true},
        {"read word without address", rtu::buildFrame(rtu::ReadWord, fromHex("5F F0")), true},
        {"region size with payload", rtu::buildFrame(rtu::QueryRegionSize, fromHex("00")), true},
        {"region sum of one byte", rtu::buildFrame(rtu::CheckRegionSum, fromHex("80")), true},
        {"erase with data", rtu::buildFrame(rtu::EraseSector, fromHex("00 40 00 00")), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtuModel model;
        const QByteArray before = model.flash();
        EXPECT_TRUE(model.receive(c.frame, 0ms).empty());
        // Numbering matters to the faults, which are keyed by request number: a frame with a bad
        // checksum does not use one up, while a valid frame that gets no answer does.
        EXPECT_EQ(model.requests().size(), c.counted ? 1u : 0u);
        EXPECT_EQ(model.flash(), before);
        // The receiver is ready for the next frame at once.
        EXPECT_EQ(model.receive(rtu::readWordFrame(rtu::kMacAddress), 10ms).size(), 1u);
    }
}

TEST_F(RtuModelTest, NoiseBeforeTheStartByteIsSkipped) {
    // None of the three noise bytes is 02, the start byte, so the receiver never begins a frame on
    // them.
    EXPECT_EQ(answer(fromHex("FF 00 13") + rtu::readWordFrame(rtu::kMacAddress)), "02 60 00 62");
}

TEST_F(RtuModelTest, FrameSplitOverSeveralReceivesIsAnsweredOnceWhenComplete) {
    const QByteArray frame = rtu::readWordFrame(rtu::kMacAddress);
    // Each row adds up to 7, the length of a read word frame, so the reply is due exactly at the
    // last piece.
    const std::vector<std::vector<int>> splits = {
        {1, 1, 1, 1, 1, 1, 1}, {1, 6}, {2, 5}, {6, 1}, {3, 2, 2}};
    for (const auto& split : splits) {
        RtuModel model;
        std::chrono::milliseconds at{1000};
        int offset = 0;
        std::vector<RtuModel::Reply> replies;
        for (int length : split) {
            // Looks at the result of the previous piece, since the call for this one comes below.
            // The result of the last piece is judged after the loop.
            EXPECT_TRUE(replies.empty()) << "answered before the last byte";
            // The gap is counted from piece to piece, not from the start of the frame: seven
            // single bytes take 120 ms from first to last and still make one frame.
            at += 20ms;
            replies = model.receive(frame.mid(offset, length), at);
            offset += length;
        }
        ASSERT_EQ(replies.size(), 1u) << split.size() << " pieces";
        EXPECT_EQ(toHex(replies[0].bytes), "02 60 00 62");
        EXPECT_EQ(model.requests(), std::vector<QByteArray>{frame});
    }
}

TEST_F(RtuModelTest, TwoFramesInOneReceiveAreAnsweredInOrder) {
    const auto replies = send(rtu::readWordFrame(rtu::kMacAddress) + rtu::regionSizeFrame());
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(toHex(replies[0].bytes), "02 60 00 62");
    EXPECT_EQ(replies[0].requestNumber, 1);
    EXPECT_EQ(replies[1].bytes.size(), 7);
    EXPECT_EQ(replies[1].requestNumber, 2);
}

TEST_F(RtuModelTest, PartialFrameIsDroppedAfterTheInterByteGap) {
    const QByteArray frame = rtu::readWordFrame(rtu::kMacAddress);
    struct Case {
        std::chrono::milliseconds gap;
        bool answered;
    };
    // The limit is inclusive: a pause of exactly kInterByteGap keeps the partial frame, one
    // millisecond more drops it.
    for (const Case& c : {Case{RtuModel::kInterByteGap, true},
                          Case{RtuModel::kInterByteGap + 1ms, false}, Case{2s, false}}) {
        SCOPED_TRACE(c.gap.count());
        RtuModel model;
        EXPECT_TRUE(model.receive(frame.left(3), 1000ms).empty());
        // When the first three bytes have been dropped, the rest (00 5F F0 58) holds no start byte
        // and is passed over as noise. That is why the whole frame sent 1 ms later is still
        // answered.
        EXPECT_EQ(model.receive(frame.mid(3), 1000ms + c.gap).size(), c.answered ? 1u : 0u);
        // A whole frame after the gap is answered either way.
        EXPECT_EQ(model.receive(frame, 1000ms + c.gap + 1ms).size(), 1u);
    }
}

TEST_F(RtuModelTest, ResetReceiverDropsAPartialFrame) {
    const QByteArray frame = rtu::readWordFrame(rtu::kMacAddress);
    EXPECT_TRUE(send(frame.left(4)).empty());
    rtu.resetReceiver();
    // Only 1 ms after the first part, so the pause cannot be what drops it. Without the reset the
    // two parts would join into a valid frame and be answered.
    EXPECT_TRUE(send(frame.mid(4), 1ms).empty());
    EXPECT_EQ(answer(frame), "02 60 00 62");
}

// carriedOut tells whether the write reached the flash, which the reply alone does not show.
// WrongFirstByte and Refusal both answer with 15, but the first has done the write and keeps the
// other reply bytes, while the second has done nothing and fills up with zeros.
struct FaultCase {
    RtuFault fault;
    const char* reply;  // "" for none
    bool late;
    bool carriedOut;
};

TEST_F(RtuModelTest, EachFaultChangesOnlyItsOwnRequest) {
    const FaultCase cases[] = {
        {RtuFault::None, "06 02 01 01", false, true},
        {RtuFault::NoReply, "", false, false},
        {RtuFault::WrongFirstByte, "15 02 01 01", false, true},
        {RtuFault::Refusal, "15 00 00 00", false, false},
        {RtuFault::LongReply, "06 02 01 01 00 00 00 00 00 00 00 00", false, true},
        {RtuFault::ShortReply, "06 02 01", false, true},
        {RtuFault::LateReply, "06 02 01 01", true, true},
        {RtuFault::Double, "06 02 01 01 06 02 01 01", false, true},
        {RtuFault::Stray, "FF 06 02 01 01", false, true},
    };
    const QByteArray read = rtu::readWordFrame(rtu::kMacAddress);
    const QByteArray write = rtu::writeBytesFrame(0x020000, fromHex("00"));
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(faultName(c.fault));
        RtuModel model;
        // Keys are request numbers counted from 1, so the read before and the read after the write
        // must come through untouched. HeldBack and Slow are tested apart, as HeldBack alters the
        // next request's reply and Slow needs a delay set with it.
        model.faults().atRequest[2] = c.fault;
        std::vector<RtuModel::Reply> replies = model.receive(read, 1s);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(toHex(replies[0].bytes), "02 60 00 62");

        replies = model.receive(write, 2s);
        ASSERT_EQ(replies.size(), c.reply[0] ? 1u : 0u);
        if (!replies.empty()) {
            EXPECT_EQ(toHex(replies[0].bytes), c.reply);
            // The model does not wait: a late reply is returned at once with this flag set, and
            // its bytes are the normal ones.
            EXPECT_EQ(replies[0].late, c.late);
            EXPECT_EQ(replies[0].requestNumber, 2);
            EXPECT_EQ(replies[0].bytewise,
                      c.fault == RtuFault::Double || c.fault == RtuFault::Stray);
        }
        EXPECT_EQ(model.byteAt(0x020000), c.carriedOut ? 0x00 : 0xFF);
        EXPECT_EQ(model.flashChanges(), c.carriedOut ? 1 : 0);

        replies = model.receive(read, 3s);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(toHex(replies[0].bytes), "02 60 00 62");
        EXPECT_FALSE(replies[0].late);
    }
}

TEST_F(RtuModelTest, RefusalHasTheLengthOfTheExpectedReply) {
    struct Case {
        QByteArray frame;
        const char* reply;
    };
    // All four requests would be accepted without the fault. The refusal is 15 followed by zeros
    // up to the normal reply length: 4 bytes for a read or an erase, 7 for the region size, 1 for
    // the region sum.
    const Case cases[] = {
        {rtu::readWordFrame(rtu::kMacAddress), "15 00 00 00"},
        {rtu::eraseSectorFrame(0x004000), "15 00 00 00"},
        {rtu::regionSizeFrame(), "15 00 00 00 00 00 00"},
        {rtu::regionSumFrame(0x1234), "15"},
    };
    for (const Case& c : cases) {
        RtuModel model;
        model.faults().atRequest[1] = RtuFault::Refusal;
        const auto replies = model.receive(c.frame, 0ms);
        ASSERT_EQ(replies.size(), 1u) << c.reply;
        EXPECT_EQ(toHex(replies[0].bytes), c.reply);
        EXPECT_TRUE(model.erases().empty());
    }
}

TEST_F(RtuModelTest, SilentFromStopsEveryLaterRequest) {
    rtu.faults().silentFrom = 2;
    // Falls inside the silence, which wins: request 3 gets no reply at all rather than a long one.
    rtu.faults().atRequest[3] = RtuFault::LongReply;
    EXPECT_EQ(answer(rtu::readWordFrame(rtu::kMacAddress)), "02 60 00 62");
    EXPECT_EQ(answer(rtu::writeBytesFrame(0x020000, fromHex("00"))), "");
    EXPECT_EQ(answer(rtu::readWordFrame(rtu::kMacAddress)), "");
    EXPECT_EQ(answer(rtu::eraseSectorFrame(0x004000)), "");
    EXPECT_EQ(rtu.byteAt(0x020000), 0xFF);
    EXPECT_TRUE(rtu.erases().empty());
    // Still heard, though: the frames are on record.
    EXPECT_EQ(rtu.requests().size(), 4u);
}

// A garbled line: every reply still carried out, but each byte arrives as two, none of them a
// byte that a reply starts with.
TEST_F(RtuModelTest, GarbleTurnsEveryReplyIntoBytesThatAreNotFrames) {
    rtu.faults().garble = true;
    // Each byte is split into its two halves, the high one sent as 8x and the low one as Fx. The
    // reply 02 60 00 62 thus becomes 80 F2, 86 F0, 80 F0, 86 F2.
    EXPECT_EQ(answer(rtu::readWordFrame(rtu::kMacAddress)), "80 F2 86 F0 80 F0 86 F2");
    EXPECT_EQ(answer(rtu::eraseSectorFrame(0x004000)), "80 F6 80 F2 80 F1 80 F1");
    EXPECT_EQ(rtu.erases().size(), 1u);
    const auto sizeReplies = send(rtu::regionSizeFrame());
    ASSERT_EQ(sizeReplies.size(), 1u);
    EXPECT_EQ(sizeReplies.front().bytes.size(), 2 * rtu::kRegionSizeLength);
}

// The held-back reply is carried out at once but goes out only at the next valid frame, just
// ahead of that frame's own reply; a frame that gets no reply still releases it.
TEST_F(RtuModelTest, HeldBackReplyGoesOutAheadOfTheNextOne) {
    const QByteArray readMac = rtu::readWordFrame(rtu::kMacAddress);
    const QByteArray readNode = rtu::readWordFrame(rtu::kNodeAddress);
    struct Case {
        RtuFault next;
        const char* released;
    };
    const Case cases[] = {
        {RtuFault::None, "06 02 01 01 02 FF FF 00"},
        {RtuFault::NoReply, "06 02 01 01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(faultName(c.next));
        RtuModel model;
        model.faults().atRequest[1] = RtuFault::HeldBack;
        model.faults().atRequest[2] = c.next;
        EXPECT_TRUE(model.receive(rtu::writeBytesFrame(0x020000, fromHex("00")), 1s).empty());
        EXPECT_EQ(model.byteAt(0x020000), 0x00);
        auto replies = model.receive(readNode, 2s);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(toHex(replies[0].bytes), c.released);
        // Counts the bytes at the front that belong to the earlier request, here the 4 of the
        // write's reply. Both replies travel in one Reply that carries the number of the request
        // that released them, even when that request adds no bytes of its own.
        EXPECT_EQ(replies[0].heldBack, 4);
        EXPECT_EQ(replies[0].requestNumber, 2);
        replies = model.receive(readMac, 3s);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(toHex(replies[0].bytes), "02 60 00 62");
        EXPECT_EQ(replies[0].heldBack, 0);
    }
}

TEST_F(RtuModelTest, SlowReplyCarriesItsDelay) {
    RtuModel model;
    model.faults().atRequest[1] = RtuFault::Slow;
    // The fault and its length are two separate entries under the same request number. The delay
    // comes back as a value on the reply, and applying it is left to the caller.
    model.faults().slowBy[1] = 1500ms;
    auto replies = model.receive(rtu::readWordFrame(rtu::kMacAddress), 1s);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].delay, 1500ms);
    EXPECT_EQ(toHex(replies[0].bytes), "02 60 00 62");
    replies = model.receive(rtu::readWordFrame(rtu::kMacAddress), 2s);
    EXPECT_EQ(replies[0].delay, 0ms);
}

// The list is written out by hand, so a new fault has to be added here to be covered.
TEST(RtuFaultNames, RoundTripAndUnknownNames) {
    for (RtuFault fault :
         {RtuFault::None, RtuFault::NoReply, RtuFault::WrongFirstByte, RtuFault::Refusal,
          RtuFault::LongReply, RtuFault::ShortReply, RtuFault::LateReply, RtuFault::HeldBack,
          RtuFault::Slow, RtuFault::Double, RtuFault::Stray}) {
        EXPECT_EQ(faultFromName(QLatin1String(faultName(fault))), fault) << faultName(fault);
    }
    EXPECT_STREQ(faultName(RtuFault::LateReply), "late-reply");
    // The name differs from the enumerator: HeldBack is "late" and LateReply is "late-reply",
    // while "held-back" is not a name at all. Matching is also case-sensitive, as "No-Reply"
    // shows.
    EXPECT_STREQ(faultName(RtuFault::HeldBack), "late");
    EXPECT_STREQ(faultName(RtuFault::Double), "double");
    EXPECT_STREQ(faultName(RtuFault::Stray), "stray");
    EXPECT_EQ(faultFromName(QStringLiteral("held-back")), std::nullopt);
    EXPECT_EQ(faultFromName(QStringLiteral("No-Reply")), std::nullopt);
}

TEST_F(RtuModelTest, ImageSaveAndLoadRoundTrip) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("rtu.img"));
    // The erase and the two writes make the flash differ from that of a new model in two separate
    // sectors. Otherwise a load that did nothing would pass, which the check on the fresh model
    // below also rules out.
    ASSERT_EQ(answer(rtu::eraseSectorFrame(0x004000)), "06 02 01 01");
    ASSERT_EQ(answer(rtu::writeBytesFrame(0x005FF6, fromHex("96 96"))), "06 02 01 01");
    ASSERT_EQ(answer(rtu::writeBytesFrame(0x03FFF0, fromHex("12 34"))), "06 02 01 01");
    QString error;
    ASSERT_TRUE(rtu.saveImage(path, &error)) << error.toStdString();
    // The image is as long as the flash, with nothing added, so an address is also the offset in
    // the file.
    EXPECT_EQ(QFile(path).size(), qint64(RtuModel::kFlashSize));

    RtuModel loaded;
    ASSERT_NE(loaded.flash(), rtu.flash());
    ASSERT_TRUE(loaded.loadImage(path, &error)) << error.toStdString();
    EXPECT_EQ(loaded.flash(), rtu.flash());
    EXPECT_EQ(toHex(loaded.bytesAt(0x005FF0, 8)), "FF FF FF FF FF FF 96 96");
}

TEST_F(RtuModelTest, ImageThatIsMissingOrOfTheWrongSizeIsNotLoaded) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString shortImage = folder.filePath(QStringLiteral("short.img"));
    QFile file(shortImage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1000, char(0)));
    // Closing writes out the buffered bytes; before that, loadImage could find a file shorter than
    // the 1000 bytes meant here.
    file.close();
    const QByteArray before = rtu.flash();
    for (const QString& path : {shortImage, folder.filePath(QStringLiteral("missing.img"))}) {
        QString error;
        EXPECT_FALSE(rtu.loadImage(path, &error)) << path.toStdString();
        EXPECT_FALSE(error.isEmpty());
        // A failed load must leave the flash as it was. The same model serves both paths, so a
        // partial load from the short image would also show in the second round.
        EXPECT_EQ(rtu.flash(), before);
    }
}

}  // namespace

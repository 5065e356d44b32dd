/*
 * Checks one request and its reply on a Link, against a simulated port, a device model and a
 * virtual clock. Transact sends the bytes, waits for the expected length or the time-out, and
 * returns how it ended along with the bytes received; warnings and the debug log are compared as
 * well. Most tests first silence the model and then inject bytes at chosen times, so they decide
 * exactly what arrives and when. The others let the model answer. Hooks run during the wait unplug
 * the device, choose another port or note the time.
 */
#include <gtest/gtest.h>

#include <functional>

#include "link/PortSelection.h"
#include "testsupport/SimRig.h"

using namespace std::chrono_literals;

namespace {
// The request most tests send, and its line in the log: 06 is written as 6 and 00 as 0, with a
// space after each byte.
const QByteArray kReadMac = hex("020306005FF058");
const QString kReadMacTx = QStringLiteral("tx: 2 3 6 0 5F F0 58 ");

// A byte past the end reads as 0, so a reply that came too short fails an expectation instead of
// reading outside the array.
std::uint8_t byteAt(const Link::Reply& reply, int k) {
    return k < reply.bytes.size() ? std::uint8_t(reply.bytes[k]) : std::uint8_t(0);
}
}  // namespace

// What each way of ending an exchange returns, warns and says of the port.
TEST(Transact, SaysHowTheExchangeEnded) {
    using Exchange = Link::Exchange;
    // arrange prepares a fresh rig before the exchange. end has a default, so a case names it when
    // it wants the quiet-line ending.
    struct Case {
        const char* name;
        std::function<void(SimRig&)> arrange;
        Exchange exchange;
        QStringList warnings;
        bool portLost;
        Link::ReplyEnd end = Link::ReplyEnd::AtLength;
    };
    // Silences the model from its first request, so the injected bytes are the whole reply. The
    // lambda keeps just the pointer, which is fine for the string literals passed here.
    auto replyOf = [](const char* bytes) {
        return [bytes](SimRig& rig) {
            rig.rtu.faults().silentFrom = 1;
            rig.port.inject(hex(bytes), 5ms);
        };
    };
    const QString removed = QStringLiteral("The device was removed");
    // Each exchange expects 4 bytes: 2 and 5 bytes both time out without a warning, while 11
    // overflow the store and warn. An unplugged port that stays open is a port failure but not a
    // lost port.
    const Case cases[] = {
        {"reply of the expected length", [](SimRig&) {}, Exchange::Replied, {}, false},
        {"silence",
         [](SimRig& rig) { rig.rtu.faults().silentFrom = 1; },
         Exchange::TimedOut,
         {},
         false},
        {"too few bytes", replyOf("0260"), Exchange::TimedOut, {}, false},
        {"too many bytes", replyOf("0260006200"), Exchange::TimedOut, {}, false},
        {"second reply right behind, quiet-line end",
         [](SimRig& rig) {
             rig.rtu.faults().silentFrom = 1;
             rig.port.inject(hex("06020101"), 5ms);
             rig.port.inject(hex("02123456"), 6ms);
         },
         Exchange::TimedOut,
         {},
         false,
         Link::ReplyEnd::AfterQuietLine},
        {"more bytes than the reply store holds",
         replyOf("0102030405060708090A0B"),
         Exchange::Overflow,
         {Link::replyOverflowText()},
         false},
        {"closed port",
         [](SimRig& rig) { rig.port.close(); },
         Exchange::PortFailure,
         {SerialPortBase::portNotOpenText()},
         true},
        // The in-process port stays open when its device goes; the Qt adapter's loss is below.
        {"unplugged before the request",
         [](SimRig& rig) { rig.port.unplug(); },
         Exchange::PortFailure,
         {removed},
         false},
        {"unplugged during the wait",
         [](SimRig& rig) { rig.port.setOnWait([&rig] { rig.port.unplug(); }); },
         Exchange::PortFailure,
         {removed},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        c.arrange(rig);
        EXPECT_EQ(rig.link.Transact(kReadMac, 4, 1, c.end).how, c.exchange);
        EXPECT_EQ(rig.events.warnings, c.warnings);
        EXPECT_EQ(rig.link.portLost(), c.portLost);
    }
}

// After an exchange that ended at its length: whether the line stays quiet, counted from the
// reply and from when the 7-byte request (4 ms at 19200 baud) has left. Bytes that come are
// left waiting.
TEST(Transact, LineStaysQuietOnlyWhenNothingMoreComes) {
    struct Case {
        const char* name;
        std::chrono::milliseconds replyAt;
        std::chrono::milliseconds moreAt;  // negative: nothing more
        bool quiet;
    };
    // A reply at 1 ms came before the request had left at 4 ms, so the quiet time runs from 4 ms:
    // a byte at 6 ms breaks it and one at 8 ms does not. Counted from the reply, the byte at 6 ms
    // would be 5 ms behind and pass, as the one 4 ms behind does in the fourth case.
    const Case cases[] = {
        {"nothing more", 5ms, -1ms, true},
        {"a byte right behind the reply", 5ms, 6ms, false},
        {"a byte inside the quiet line", 5ms, 7ms, false},
        {"a byte after the quiet line", 5ms, 9ms, true},
        {"a reply while the request leaves, then its own", 1ms, 6ms, false},
        {"a reply while the request leaves, nothing in time", 1ms, 8ms, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        rig.rtu.faults().silentFrom = 1;
        rig.port.inject(hex("02600062"), c.replyAt);
        if (c.moreAt >= 0ms) {
            rig.port.inject(hex("02"), c.moreAt);
        }
        ASSERT_EQ(rig.link.Transact(kReadMac, 4, 1).how, Link::Exchange::Replied);
        EXPECT_EQ(rig.link.lineClean(Link::Clean::StaysQuiet), c.quiet);
        // When the line counts as quiet, a later byte has not arrived yet, so nothing waits even
        // in the cases that inject one. A byte that broke the quiet is left unread.
        EXPECT_EQ(rig.port.bytesWaiting(), c.quiet ? 0 : 1);
        EXPECT_EQ(rig.events.warnings, QStringList());
    }
    SimRig rig;
    ASSERT_EQ(rig.link.Transact(kReadMac, 4, 1).how, Link::Exchange::Replied);
    // Set after the exchange, so the device goes during the quiet wait itself. A lost device is
    // not a quiet line, and it warns.
    rig.port.setOnWait([&rig] { rig.port.unplug(); });
    EXPECT_FALSE(rig.link.lineClean(Link::Clean::StaysQuiet));
    EXPECT_EQ(rig.events.warnings, QStringList{"The device was removed"});
}

// A device lost as the Qt adapter loses it, port closed: the loss holds until the port is
// opened again, and a later exchange that merely times out is no loss.
TEST(Transact, PortLostUntilThePortIsSelectedAgain) {
    SimRig rig;
    rig.port.closeOnLoss();
    Link& link = rig.link;
    SimPort& port = rig.port;
    auto transact = [&] { return link.Transact(kReadMac, 4, 1).how; };
    EXPECT_FALSE(link.portLost());

    // The delay keeps the exchange waiting long enough for the hook to pull the device in the
    // middle of it.
    rig.port.setReplyDelay(300ms);
    rig.port.setOnWait([&rig] { rig.port.unplug(); });
    EXPECT_EQ(transact(), Link::Exchange::PortFailure);
    // Cleared at once, since it would otherwise unplug the device again in the later waits.
    rig.port.setOnWait({});
    EXPECT_FALSE(port.isOpen());
    EXPECT_TRUE(link.portLost());

    // Another exchange on the closed port fails at once and keeps the loss.
    const QByteArray written = rig.port.written();
    EXPECT_EQ(transact(), Link::Exchange::PortFailure);
    EXPECT_TRUE(link.portLost());
    // Nothing more was written: the exchange stopped at the closed port before sending.
    EXPECT_EQ(rig.port.written(), written);

    // Selecting the port while the device is still gone opens nothing.
    EXPECT_FALSE(selectComPort(link, 1));
    EXPECT_TRUE(link.portLost());

    rig.port.plugIn();
    ASSERT_TRUE(selectComPort(link, 1));
    EXPECT_FALSE(link.portLost());
    EXPECT_EQ(transact(), Link::Exchange::Replied);
    EXPECT_FALSE(link.portLost());

    // The model counts requests from 1, so one more than those seen so far silences it from the
    // next exchange on.
    rig.rtu.faults().silentFrom = int(rig.requests().size()) + 1;
    EXPECT_EQ(transact(), Link::Exchange::TimedOut);
    EXPECT_FALSE(link.portLost());
    // The loss, the closed port, the failed selection; nothing from the time-out.
    ASSERT_EQ(rig.events.warnings.size(), 3);
    EXPECT_EQ(rig.events.warnings[0], QStringLiteral("The device was removed"));
    EXPECT_EQ(rig.events.warnings[1], SerialPortBase::portNotOpenText());
    EXPECT_TRUE(rig.events.warnings[2].contains(QStringLiteral("COM1")));
}

TEST(Transact, WorkedExampleLogsExactBytes) {
    SimRig rig;
    rig.rtu.faults().silentFrom = 1;
    rig.port.inject(hex("021234AB"), 10ms);
    const Link::Reply reply = rig.link.Transact(hex("020306005FF058"), 4, 1);

    EXPECT_EQ(reply.how, Link::Exchange::Replied);
    EXPECT_EQ(reply.bytes, hex("021234AB"));
    // Each line stands in quotes and ends with CR LF; a bare empty line closes the exchange. The
    // byte 02 appears as 2, while 12, 34 and AB keep both digits.
    EXPECT_EQ(rig.logBytes(), QByteArray("\"Brevantor Debug File\"\r\n"
                                         "\"tx: 2 3 6 0 5F F0 58 \"\r\n"
                                         "\"rx: 2 12 34 AB \"\r\n"
                                         "\r\n"));
}

TEST(Transact, ExactLengthEndsTheWaitAtOnce) {
    SimRig rig;
    const auto start = rig.clock.now();
    const Link::Reply reply = rig.link.Transact(hex("020306005FF058"), 4, 1);

    EXPECT_EQ(reply.how, Link::Exchange::Replied);
    // Far below the time-out of one second, so it was the fourth byte that ended the wait.
    EXPECT_LT(rig.clock.now() - start, 50ms);
    EXPECT_EQ(byteAt(reply, 2), 0x00);  // the model's MAC starts 00 60
    EXPECT_EQ(byteAt(reply, 1), 0x60);
    EXPECT_TRUE(rig.events.warnings.isEmpty());
}

TEST(Transact, ReplyInFragmentsStillCompletes) {
    SimRig rig;
    rig.rtu.faults().silentFrom = 1;
    // The halves arrive at 30 ms and 400 ms, both within the one second. Two bytes of four must
    // neither end the wait nor be dropped when it goes on.
    rig.port.inject(hex("0612"), 30ms);
    rig.port.inject(hex("0101"), 400ms);
    EXPECT_EQ(rig.link.Transact(rtu::eraseSectorFrame(0x4000), 4, 1).how, Link::Exchange::Replied);
    EXPECT_EQ(rig.logLines().at(1), QStringLiteral("rx: 6 12 1 1 "));
}

// With no reply the wait lasts between T and T + 1 seconds, wherever in the second it starts.
TEST(Transact, NoReplyTimesOutBetweenTAndTPlusOne) {
    for (int timeout : {1, 3, 10}) {
        for (auto offset : {0ms, 1ms, 500ms, 999ms}) {
            SimRig rig;
            rig.rtu.faults().silentFrom = 1;
            // Puts the start at the beginning, just after it, in the middle and at the last
            // millisecond of a second, because the allowed overrun of up to one second may depend
            // on that position.
            rig.clock.set(std::chrono::milliseconds(7000) + offset);
            const auto start = rig.clock.now();
            const Link::Reply reply = rig.link.Transact(kReadMac, 4, timeout);
            const auto waited = rig.clock.now() - start;

            SCOPED_TRACE(testing::Message() << "T=" << timeout << " offset=" << offset.count());
            EXPECT_EQ(reply.how, Link::Exchange::TimedOut);
            EXPECT_GE(waited, std::chrono::seconds(timeout));
            EXPECT_LE(waited, std::chrono::seconds(timeout + 1));
            EXPECT_TRUE(reply.bytes.isEmpty());
            // A time-out still writes its rx line, empty here, and the blank line that closes the
            // exchange.
            EXPECT_EQ(rig.logLines().mid(0, 3), (QStringList{kReadMacTx, "rx: ", ""}));
        }
    }
}

TEST(Transact, StaleBytesAreDiscardedAndShownWhenNoReplyFollows) {
    SimRig rig;
    // Injected without a delay, so the bytes are waiting before the request goes out.
    rig.port.inject(hex("AABB"));
    rig.rtu.faults().silentFrom = 1;
    const Link::Reply reply = rig.link.Transact(kReadMac, 4, 1);
    EXPECT_EQ(reply.how, Link::Exchange::TimedOut);
    EXPECT_EQ(rig.logLines().at(1), QStringLiteral("rx: AA BB "));
    EXPECT_TRUE(reply.bytes.isEmpty());  // stale bytes are never part of the reply
}

TEST(Transact, StaleBytesDoNotSpoilAGoodReply) {
    SimRig rig;
    // These four stale bytes have exactly the expected length, so counting them would end the wait
    // at once with the wrong reply. The first byte, 02 and not 06, shows that the model's answer
    // was taken.
    rig.port.inject(hex("06020101"));
    const Link::Reply reply = rig.link.Transact(kReadMac, 4, 1);
    EXPECT_EQ(reply.how, Link::Exchange::Replied);
    EXPECT_EQ(byteAt(reply, 0), 0x02);
    EXPECT_EQ(rig.logLines().at(1), QStringLiteral("rx: 2 60 0 62 "));
}

// A count above the expected length never completes the wait; all of it is kept.
TEST(Transact, LongerReplyRunsIntoTheTimeOut) {
    SimRig rig;
    rig.rtu.faults().silentFrom = 1;
    rig.port.inject(hex("020102030405"), 5ms);
    const auto start = rig.clock.now();
    const Link::Reply reply = rig.link.Transact(kReadMac, 4, 1);
    EXPECT_EQ(reply.how, Link::Exchange::TimedOut);
    // Six bytes against four expected: the count has passed the length, so just the time-out can
    // end the wait.
    EXPECT_GE(rig.clock.now() - start, 1s);
    EXPECT_EQ(reply.bytes, hex("020102030405"));
    EXPECT_EQ(rig.logLines().at(1), QStringLiteral("rx: 2 1 2 3 4 5 "));
}

TEST(Transact, ElevenBytesOrMoreFailWithWarningAndNoRxLine) {
    for (int length : {11, 12, 40}) {
        SimRig rig;
        rig.rtu.faults().silentFrom = 1;
        QByteArray flood;
        // The bytes run 1, 2, 3 and so on, so a lost or shifted byte in the stored part would
        // show.
        for (int i = 1; i <= length; ++i) {
            flood.append(char(i));
        }
        rig.port.inject(flood, 5ms);
        const Link::Reply reply = rig.link.Transact(kReadMac, 4, 1);

        EXPECT_EQ(reply.how, Link::Exchange::Overflow);
        ASSERT_EQ(rig.events.warnings.size(), 1);
        EXPECT_EQ(rig.events.warnings.first(), Link::replyOverflowText());
        // The store keeps the first bytes up to its capacity, while received counts all that came,
        // 40 in the last round.
        EXPECT_EQ(reply.bytes, flood.left(Link::kReplyCapacity));
        EXPECT_EQ(reply.received, length);
        EXPECT_EQ(rig.logLines(), QStringList{kReadMacTx});
    }
}

TEST(Transact, ClosedPortFailsAtOnceAndLogsNothing) {
    SimRig rig;
    rig.port.close();
    const auto start = rig.clock.now();
    const Link::Reply reply = rig.link.Transact(kReadMac, 4, 1);
    EXPECT_EQ(reply.how, Link::Exchange::PortFailure);
    EXPECT_FALSE(reply.sent);
    // The virtual clock has not moved, so no wait was begun, and sent stays false because nothing
    // went out.
    EXPECT_EQ(rig.clock.now(), start);
    EXPECT_EQ(rig.events.warnings, QStringList{SerialPortBase::portNotOpenText()});
    EXPECT_TRUE(rig.logLines().isEmpty());
    EXPECT_TRUE(reply.bytes.isEmpty());
}

// A port chosen again during the wait loses what came before the reopening.
TEST(Transact, PortReselectedDuringTheWaitLosesEarlierBytes) {
    SimRig rig;
    rig.port.setReplyDelay(300ms);
    bool reselected = false;
    rig.port.setOnWait([&] {
        // The hook runs again on later waits; the flag makes the port change just once.
        if (!reselected && rig.clock.now() > std::chrono::milliseconds(1'000'100)) {
            reselected = true;
            selectComPort(rig.link, 2);
        }
    });
    const Link::Reply reply = rig.link.Transact(kReadMac, 4, 1);
    // Makes sure the hook really acted before the wait ended, since the checks below say nothing
    // about a change that did not happen.
    EXPECT_TRUE(reselected);
    EXPECT_NE(reply.how, Link::Exchange::Replied);
    EXPECT_TRUE(reply.bytes.isEmpty());
}

TEST(Transact, DeviceLostDuringTheWaitEndsWithThePortsError) {
    SimRig rig;
    rig.port.setReplyDelay(300ms);
    rig.port.setOnWait([&] { rig.port.unplug(); });
    EXPECT_EQ(rig.link.Transact(kReadMac, 4, 1).how, Link::Exchange::PortFailure);
    EXPECT_EQ(rig.events.warnings, QStringList{"The device was removed"});
    // A port failure leaves the tx line without an rx line, unlike a time-out.
    EXPECT_EQ(rig.logLines(), QStringList{kReadMacTx});
}

// The wait wakes at least once a slice, from the start to the time-out.
TEST(Transact, NoBlockOfTheWaitIsLongerThanASlice) {
    SimRig rig;
    rig.rtu.faults().silentFrom = 1;
    std::vector<std::chrono::milliseconds> wakes;
    rig.port.setOnWait([&] { wakes.push_back(rig.clock.now()); });
    const auto start = rig.clock.now();
    ASSERT_EQ(rig.link.Transact(kReadMac, 4, 1).how, Link::Exchange::TimedOut);
    // The waits must cover the full second, so there are at least as many wakes as whole slices in
    // 1000 ms. Without this an empty list would pass the loop below.
    ASSERT_GE(int(wakes.size()), 1000 / int(Link::kWaitSlice.count()));
    auto previous = start;
    for (auto at : wakes) {
        EXPECT_LE(at - previous, Link::kWaitSlice);
        previous = at;
    }
    // The loop compares neighbouring wakes, so the stretch from the last wake to the time-out
    // needs its own check.
    EXPECT_LE(rig.clock.now() - previous, Link::kWaitSlice);
}

TEST(HexLine, WritesUpperCaseWithoutLeadingZeros) {
    // 00 becomes 0 and 0F becomes F. The space follows every byte, the last one included, and with
    // no bytes the prefix stands alone.
    EXPECT_EQ(Link::hexText("tx: ", hex("02000F5FFF10")), QByteArray("tx: 2 0 F 5F FF 10 "));
    EXPECT_EQ(Link::hexText("rx: ", {}), QByteArray("rx: "));
}

// A late reply followed by the one asked for: waiting for a quiet line makes the count pass
// the expected length, so the exchange fails instead of taking the first four bytes.
TEST(Transact, QuietLineAfterTheReply) {
    struct Case {
        const char* name;
        Link::ReplyEnd end;
        std::chrono::milliseconds secondReplyAfter;
        bool failed;
        std::uint8_t first;  // the reply's first byte
    };
    // The first reply comes at 5 ms and the second at 5 ms plus the given delay. One millisecond
    // behind, it goes unnoticed when the exchange ends at length, but with the quiet line it
    // raises the count from 4 to 8 and the exchange fails. At 40 ms the quiet time is long over.
    const Case cases[] = {
        {"at length, second reply right behind", Link::ReplyEnd::AtLength, 1ms, false, 0x06},
        {"quiet line, second reply right behind", Link::ReplyEnd::AfterQuietLine, 1ms, true, 0x06},
        {"quiet line, second reply at its edge", Link::ReplyEnd::AfterQuietLine,
         Link::kQuietLine - 1ms, true, 0x06},
        {"quiet line, second reply well after", Link::ReplyEnd::AfterQuietLine, 40ms, false, 0x06},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        rig.rtu.faults().silentFrom = 1;
        rig.port.inject(hex("06020101"), 5ms);
        rig.port.inject(hex("02123456"), 5ms + c.secondReplyAfter);
        const auto start = rig.clock.now();
        const Link::Reply reply = rig.link.Transact(rtu::eraseSectorFrame(0x4000), 4, 1, c.end);
        EXPECT_EQ(reply.how != Link::Exchange::Replied, c.failed);
        EXPECT_EQ(byteAt(reply, 0), c.first);
        if (c.failed) {
            // All eight bytes were taken at the time-out; nothing is left for the next exchange.
            EXPECT_GE(rig.clock.now() - start, 1s);
            // The fifth byte is the first of the second reply, so both replies were kept, in the
            // order they came.
            EXPECT_EQ(byteAt(reply, 4), 0x02);
            EXPECT_EQ(rig.port.bytesWaiting(), 0);
        } else {
            EXPECT_LT(rig.clock.now() - start, 50ms);
        }
    }
}

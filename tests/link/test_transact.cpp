#include <gtest/gtest.h>

#include <functional>

#include "link/PortSelection.h"
#include "testsupport/SimRig.h"

using namespace std::chrono_literals;

namespace {
const QByteArray kReadMac = hex("020306005FF058");
const QString kReadMacTx = QStringLiteral("tx: 2 3 6 0 5F F0 58 ");

ReplyBytes filledWith(std::uint8_t value) {
    ReplyBytes bytes;
    bytes.fill(value);
    return bytes;
}
}  // namespace

// What each way of ending an exchange returns, leaves in the request, warns and says of the port.
TEST(Transact, SaysHowTheExchangeEnded) {
    using Exchange = Link::Exchange;
    struct Case {
        const char* name;
        std::function<void(SimRig&)> arrange;
        Exchange exchange;
        QStringList warnings;
        bool portLost;
        Link::ReplyEnd end = Link::ReplyEnd::AtLength;
    };
    auto replyOf = [](const char* bytes) {
        return [bytes](SimRig& rig) {
            rig.rtu.faults().silentFrom = 1;
            rig.port.inject(hex(bytes), 5ms);
        };
    };
    const QString removed = QStringLiteral("The device was removed");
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
        QByteArray request = kReadMac;
        ReplyBytes reply{};
        EXPECT_EQ(rig.link.Transact(request, 4, reply, 1, c.end), c.exchange);
        EXPECT_EQ(request, c.exchange == Exchange::Replied ? kReadMac : QByteArray("ERROR"));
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
        QByteArray request = kReadMac;
        ReplyBytes reply{};
        ASSERT_EQ(rig.link.Transact(request, 4, reply, 1), Link::Exchange::Replied);
        EXPECT_EQ(rig.link.lineClean(Link::Clean::StaysQuiet), c.quiet);
        EXPECT_EQ(rig.port.bytesWaiting(), c.quiet ? 0 : 1);
        EXPECT_EQ(rig.events.warnings, QStringList());
    }
    SimRig rig;
    QByteArray request = kReadMac;
    ReplyBytes reply{};
    ASSERT_EQ(rig.link.Transact(request, 4, reply, 1), Link::Exchange::Replied);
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
    ReplyBytes reply{};
    auto transact = [&] {
        QByteArray request = kReadMac;
        return link.Transact(request, 4, reply, 1);
    };
    EXPECT_FALSE(link.portLost());

    rig.port.setReplyDelay(300ms);
    rig.port.setOnWait([&rig] { rig.port.unplug(); });
    EXPECT_EQ(transact(), Link::Exchange::PortFailure);
    rig.port.setOnWait({});
    EXPECT_FALSE(port.isOpen());
    EXPECT_TRUE(link.portLost());

    // Another exchange on the closed port fails at once and keeps the loss.
    const QByteArray written = rig.port.written();
    EXPECT_EQ(transact(), Link::Exchange::PortFailure);
    EXPECT_TRUE(link.portLost());
    EXPECT_EQ(rig.port.written(), written);

    // Selecting the port while the device is still gone opens nothing.
    EXPECT_FALSE(selectComPort(link, 1));
    EXPECT_TRUE(link.portLost());

    rig.port.plugIn();
    ASSERT_TRUE(selectComPort(link, 1));
    EXPECT_FALSE(link.portLost());
    EXPECT_EQ(transact(), Link::Exchange::Replied);
    EXPECT_FALSE(link.portLost());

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
    QByteArray request = hex("020306005FF058");
    ReplyBytes reply{};
    rig.link.Transact(request, 4, reply, 1);

    EXPECT_EQ(request, hex("020306005FF058"));
    EXPECT_EQ(reply[1], 0x02);
    EXPECT_EQ(reply[2], 0x12);
    EXPECT_EQ(reply[3], 0x34);
    EXPECT_EQ(reply[4], 0xAB);
    EXPECT_EQ(rig.logBytes(), QByteArray("\"Brevantor Debug File\"\r\n"
                                         "\"tx: 2 3 6 0 5F F0 58 \"\r\n"
                                         "\"rx: 2 12 34 AB \"\r\n"
                                         "\r\n"));
}

TEST(Transact, ExactLengthEndsTheWaitAtOnce) {
    SimRig rig;
    const auto start = rig.clock.now();
    QByteArray request = hex("020306005FF058");
    ReplyBytes reply{};
    rig.link.Transact(request, 4, reply, 1);

    EXPECT_FALSE(Link::failed(request));
    EXPECT_LT(rig.clock.now() - start, 50ms);
    EXPECT_EQ(reply[3], 0x00);  // the model's MAC starts 00 60
    EXPECT_EQ(reply[2], 0x60);
    EXPECT_TRUE(rig.events.warnings.isEmpty());
}

TEST(Transact, ReplyInFragmentsStillCompletes) {
    SimRig rig;
    rig.rtu.faults().silentFrom = 1;
    rig.port.inject(hex("0612"), 30ms);
    rig.port.inject(hex("0101"), 400ms);
    QByteArray request = rtu::eraseSectorFrame(0x4000);
    ReplyBytes reply{};
    rig.link.Transact(request, 4, reply, 1);
    EXPECT_FALSE(Link::failed(request));
    EXPECT_EQ(rig.logLines().at(1), QStringLiteral("rx: 6 12 1 1 "));
}

// With no reply the wait lasts between T and T + 1 seconds, wherever in the second it starts.
TEST(Transact, NoReplyTimesOutBetweenTAndTPlusOne) {
    for (int timeout : {1, 3, 10}) {
        for (auto offset : {0ms, 1ms, 500ms, 999ms}) {
            SimRig rig;
            rig.rtu.faults().silentFrom = 1;
            rig.clock.set(std::chrono::milliseconds(7000) + offset);
            ReplyBytes reply = filledWith(0x5A);
            QByteArray request = kReadMac;
            const auto start = rig.clock.now();
            rig.link.Transact(request, 4, reply, timeout);
            const auto waited = rig.clock.now() - start;

            SCOPED_TRACE(testing::Message() << "T=" << timeout << " offset=" << offset.count());
            EXPECT_EQ(request, QByteArray("ERROR"));
            EXPECT_GE(waited, std::chrono::seconds(timeout));
            EXPECT_LE(waited, std::chrono::seconds(timeout + 1));
            EXPECT_EQ(reply, filledWith(0x5A));
            EXPECT_EQ(rig.logLines().mid(0, 3), (QStringList{kReadMacTx, "rx: ", ""}));
        }
    }
}

TEST(Transact, StaleBytesAreDiscardedAndShownWhenNoReplyFollows) {
    SimRig rig;
    rig.port.inject(hex("AABB"));
    rig.rtu.faults().silentFrom = 1;
    QByteArray request = kReadMac;
    ReplyBytes reply{};
    rig.link.Transact(request, 4, reply, 1);
    EXPECT_EQ(request, QByteArray("ERROR"));
    EXPECT_EQ(rig.logLines().at(1), QStringLiteral("rx: AA BB "));
    EXPECT_EQ(reply, ReplyBytes{});  // stale bytes never reach the reply store
}

TEST(Transact, StaleBytesDoNotSpoilAGoodReply) {
    SimRig rig;
    rig.port.inject(hex("06020101"));
    QByteArray request = kReadMac;
    ReplyBytes reply{};
    rig.link.Transact(request, 4, reply, 1);
    EXPECT_FALSE(Link::failed(request));
    EXPECT_EQ(reply[1], 0x02);
    EXPECT_EQ(rig.logLines().at(1), QStringLiteral("rx: 2 60 0 62 "));
}

// A count above the expected length never completes the wait; all of it is kept.
TEST(Transact, LongerReplyRunsIntoTheTimeOut) {
    SimRig rig;
    rig.rtu.faults().silentFrom = 1;
    rig.port.inject(hex("020102030405"), 5ms);
    QByteArray request = kReadMac;
    ReplyBytes reply{};
    const auto start = rig.clock.now();
    rig.link.Transact(request, 4, reply, 1);
    EXPECT_EQ(request, QByteArray("ERROR"));
    EXPECT_GE(rig.clock.now() - start, 1s);
    EXPECT_EQ(reply[6], 0x05);
    EXPECT_EQ(rig.logLines().at(1), QStringLiteral("rx: 2 1 2 3 4 5 "));
}

TEST(Transact, ElevenBytesOrMoreFailWithWarningAndNoRxLine) {
    for (int length : {11, 12, 40}) {
        SimRig rig;
        rig.rtu.faults().silentFrom = 1;
        QByteArray flood;
        for (int i = 1; i <= length; ++i) {
            flood.append(char(i));
        }
        rig.port.inject(flood, 5ms);
        QByteArray request = kReadMac;
        ReplyBytes reply{};
        rig.link.Transact(request, 4, reply, 1);

        EXPECT_EQ(request, QByteArray("ERROR"));
        ASSERT_EQ(rig.events.warnings.size(), 1);
        EXPECT_EQ(rig.events.warnings.first(), Link::replyOverflowText());
        for (int k = 1; k <= 10; ++k) {
            EXPECT_EQ(reply[k], k);
        }
        EXPECT_EQ(reply[0], 0);
        EXPECT_EQ(rig.logLines(), QStringList{kReadMacTx});
    }
}

TEST(Transact, ClosedPortFailsAtOnceAndLogsNothing) {
    SimRig rig;
    rig.port.close();
    QByteArray request = kReadMac;
    ReplyBytes reply = filledWith(7);
    const auto start = rig.clock.now();
    rig.link.Transact(request, 4, reply, 1);
    EXPECT_EQ(request, QByteArray("ERROR"));
    EXPECT_EQ(rig.clock.now(), start);
    EXPECT_EQ(rig.events.warnings, QStringList{SerialPortBase::portNotOpenText()});
    EXPECT_TRUE(rig.logLines().isEmpty());
    EXPECT_EQ(reply, filledWith(7));
}

// A port chosen again during the wait loses what came before the reopening.
TEST(Transact, PortReselectedDuringTheWaitLosesEarlierBytes) {
    SimRig rig;
    rig.port.setReplyDelay(300ms);
    bool reselected = false;
    rig.port.setOnWait([&] {
        if (!reselected && rig.clock.now() > std::chrono::milliseconds(1'000'100)) {
            reselected = true;
            selectComPort(rig.link, 2);
        }
    });
    QByteArray request = kReadMac;
    ReplyBytes reply{};
    rig.link.Transact(request, 4, reply, 1);
    EXPECT_TRUE(reselected);
    EXPECT_EQ(request, QByteArray("ERROR"));
    EXPECT_EQ(reply, ReplyBytes{});
}

TEST(Transact, DeviceLostDuringTheWaitEndsWithThePortsError) {
    SimRig rig;
    rig.port.setReplyDelay(300ms);
    rig.port.setOnWait([&] { rig.port.unplug(); });
    QByteArray request = kReadMac;
    ReplyBytes reply{};
    rig.link.Transact(request, 4, reply, 1);
    EXPECT_EQ(request, QByteArray("ERROR"));
    EXPECT_EQ(rig.events.warnings, QStringList{"The device was removed"});
    EXPECT_EQ(rig.logLines(), QStringList{kReadMacTx});
}

// The wait wakes at least once a slice, from the start to the time-out.
TEST(Transact, NoBlockOfTheWaitIsLongerThanASlice) {
    SimRig rig;
    rig.rtu.faults().silentFrom = 1;
    std::vector<std::chrono::milliseconds> wakes;
    rig.port.setOnWait([&] { wakes.push_back(rig.clock.now()); });
    QByteArray request = kReadMac;
    ReplyBytes reply{};
    const auto start = rig.clock.now();
    rig.link.Transact(request, 4, reply, 1);
    ASSERT_TRUE(Link::failed(request));
    ASSERT_GE(int(wakes.size()), 1000 / int(Link::kWaitSlice.count()));
    auto previous = start;
    for (auto at : wakes) {
        EXPECT_LE(at - previous, Link::kWaitSlice);
        previous = at;
    }
    EXPECT_LE(rig.clock.now() - previous, Link::kWaitSlice);
}

TEST(HexLine, WritesUpperCaseWithoutLeadingZeros) {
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
        std::uint8_t byte1;  // what reply byte 1 holds afterwards
    };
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
        QByteArray request = rtu::eraseSectorFrame(0x4000);
        ReplyBytes reply{};
        const auto start = rig.clock.now();
        rig.link.Transact(request, 4, reply, 1, c.end);
        EXPECT_EQ(Link::failed(request), c.failed);
        EXPECT_EQ(reply[1], c.byte1);
        if (c.failed) {
            // All eight bytes were taken at the time-out; nothing is left for the next exchange.
            EXPECT_GE(rig.clock.now() - start, 1s);
            EXPECT_EQ(reply[5], 0x02);
            EXPECT_EQ(rig.port.bytesWaiting(), 0);
        } else {
            EXPECT_LT(rig.clock.now() - start, 50ms);
        }
    }
}

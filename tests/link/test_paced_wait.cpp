#include <gtest/gtest.h>

#include <QtGlobal>
#include <vector>

#include "link/Link.h"
#include "sim/RtuModel.h"
#include "testsupport/ForwardingPort.h"
#include "testsupport/SimPort.h"
#include "testsupport/SimRig.h"

using namespace std::chrono_literals;

namespace {
// The in-process port waking as the real one does: a wait for a count ends when that many
// bytes are in, not at each arrival. It notes each wait the link asks for: the count, or 0 for
// any new input.
class CountingWaitPort final : public ForwardingPort {
public:
    CountingWaitPort(SimPort& port, const VirtualClock& clock)
        : ForwardingPort(port), m_clock(clock) {}

    void waitForInput(std::chrono::milliseconds most) override {
        waits.push_back(0);
        m_port.waitForInput(most);
    }
    void waitForCount(qint64 count, std::chrono::milliseconds most) override {
        waits.push_back(int(count));
        const auto until = m_clock.now() + most;
        while (m_port.bytesWaiting() < count && m_clock.now() < until) {
            m_port.waitForInput(until - m_clock.now());
        }
    }

    // The waits with each run of the same wait (the slices of a long one) taken once.
    std::vector<int> runsOfWaits() const {
        std::vector<int> runs;
        for (int wait : waits) {
            if (runs.empty() || runs.back() != wait) {
                runs.push_back(wait);
            }
        }
        return runs;
    }

    std::vector<int> waits;

private:
    const VirtualClock& m_clock;
};

struct WaitCase {
    const char* name;
    std::vector<std::pair<QByteArray, std::chrono::milliseconds>> pieces;  // bytes, after
    int expectedLength;
    Link::ReplyEnd end;
    Link::Exchange result;
    std::vector<int> runsOfWaits;
    const char* rxLine;
};

struct Exchanged {
    Link::Exchange result;
    std::vector<int> waits;
    std::vector<int> runsOfWaits;
    std::chrono::milliseconds took;
    QStringList logLines;
};

Exchanged exchange(const std::vector<std::pair<QByteArray, std::chrono::milliseconds>>& pieces,
                   int expectedLength, Link::ReplyEnd end) {
    SimRig rig;
    rig.rtu.faults().silentFrom = 1;
    for (const auto& [bytes, after] : pieces) {
        rig.port.inject(bytes, after);
    }
    CountingWaitPort port(rig.port, rig.clock);
    DiagnosticLog log(rig.log.path());
    Link link(port, rig.clock, log, {});
    log.openForAppend();
    const auto start = rig.clock.now();
    const Link::Exchange result = link.Transact(hex("020306005FF058"), expectedLength, 1, end).how;
    const auto took = rig.clock.now() - start;
    log.close();
    return {result, port.waits, port.runsOfWaits(), took, rig.logLines()};
}
}  // namespace

// Short of the expected length the link waits for the whole reply; at the length it waits only
// for a byte more (the quiet line), and past it for nothing but the time-out. Whatever the
// waits, the rx line holds every byte that came.
TEST(PacedWait, TheLinkWaitsForTheWholeReplyThenForAByteMore) {
    using Ends = Link::ReplyEnd;
    using Exchange = Link::Exchange;
    const QByteArray ack = hex("06020101");
    const std::vector<WaitCase> cases{
        {"whole reply at once",
         {{ack, 5ms}},
         4,
         Ends::AtLength,
         Exchange::Replied,
         {4},
         "rx: 6 2 1 1 "},
        {"byte by byte",
         {{hex("06"), 5ms}, {hex("02"), 6ms}, {hex("01"), 7ms}, {hex("01"), 8ms}},
         4,
         Ends::AtLength,
         Exchange::Replied,
         {4},
         "rx: 6 2 1 1 "},
        {"region size reply in two pieces",
         {{hex("0205"), 5ms}, {hex("04E0000012"), 9ms}},
         7,
         Ends::AtLength,
         Exchange::Replied,
         {7},
         "rx: 2 5 4 E0 0 0 12 "},
        {"quiet line after the reply",
         {{ack, 5ms}},
         4,
         Ends::AfterQuietLine,
         Exchange::Replied,
         {4, 0},
         "rx: 6 2 1 1 "},
        {"a second reply right behind the first",
         {{ack, 5ms}, {ack, 7ms}},
         4,
         Ends::AfterQuietLine,
         Exchange::TimedOut,
         {4, 0},
         "rx: 6 2 1 1 6 2 1 1 "},
        {"cut short: the rest waited for until the time-out",
         {{hex("0602"), 5ms}},
         4,
         Ends::AtLength,
         Exchange::TimedOut,
         {4},
         "rx: 6 2 "},
        {"longer than asked for",
         {{hex("0602010106"), 5ms}},
         4,
         Ends::AtLength,
         Exchange::TimedOut,
         {4, 0},
         "rx: 6 2 1 1 6 "},
    };
    for (const WaitCase& c : cases) {
        const Exchanged e = exchange(c.pieces, c.expectedLength, c.end);
        EXPECT_EQ(e.result, c.result) << c.name;
        EXPECT_EQ(e.runsOfWaits, c.runsOfWaits) << c.name;
        ASSERT_EQ(e.logLines.size(), 3) << c.name;
        EXPECT_EQ(e.logLines[1], QLatin1String(c.rxLine)) << c.name;
    }
}

// A reply that comes byte by byte costs one wait, ended by its last byte; the quiet line then
// adds its own time and no more.
TEST(PacedWait, AReplyByteByByteIsOneWaitEndedByItsLastByte) {
    const std::vector<std::pair<QByteArray, std::chrono::milliseconds>> bytewise{
        {hex("06"), 5ms}, {hex("02"), 6ms}, {hex("01"), 7ms}, {hex("01"), 8ms}};
    const Exchanged atLength = exchange(bytewise, 4, Link::ReplyEnd::AtLength);
    EXPECT_EQ(atLength.waits, std::vector<int>{4});
    EXPECT_EQ(atLength.took, 8ms);
    const Exchanged quiet = exchange(bytewise, 4, Link::ReplyEnd::AfterQuietLine);
    EXPECT_EQ(quiet.waits, (std::vector<int>{4, 0}));
    EXPECT_EQ(quiet.took, 8ms + Link::kQuietLine);
}

TEST(PacedWait, ByteTimeFollowsTheLineSettings) {
    struct Case {
        const char* settings;
        std::chrono::microseconds byteTime;
    };
    // Start bit, data bits, parity bit, stop bits over the rate, rounded to the microsecond.
    const Case cases[] = {
        {"19200,N,8,1", 521us},    // 10 bits
        {"9600,E,7,2", 1146us},    // 11 bits
        {"115200,N,8,1", 87us},    // 10 bits
        {"2400,O,5,1.5", 3542us},  // 8.5 bits
    };
    for (const Case& c : cases) {
        const auto line = LineSettings::parse(QString::fromLatin1(c.settings));
        ASSERT_TRUE(line) << c.settings;
        EXPECT_EQ(line->byteTime(), c.byteTime) << c.settings;
    }
}

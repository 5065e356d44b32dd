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
// The in-process port, noting how the link waits: for the next arrival, or for the rest of a
// partial reply at the line's rate.
class WaitRecordingPort final : public ForwardingPort {
public:
    using ForwardingPort::ForwardingPort;

    void waitForMore(int missing, std::chrono::milliseconds most) override {
        restWaits.push_back(missing);
        m_port.waitForInput(most);
    }

    std::vector<int> restWaits;  // the missing count of each wait for the rest of a reply
};

struct PacedCase {
    const char* name;
    std::vector<std::pair<QByteArray, std::chrono::milliseconds>> pieces;  // bytes, after
    int expectedLength;
    std::vector<int> restWaits;
};
}  // namespace

// A reply that comes byte by byte costs one wait for its first byte and one for the rest, not
// one per byte; a count that stops growing goes back to waiting for arrival, so a reply cut
// short does not turn the wait into a run of short sleeps.
TEST(PacedWait, TheRestOfAPartialReplyIsOneWait) {
    const std::vector<PacedCase> cases{
        {"whole reply at once", {{hex("06020101"), 5ms}}, 4, {}},
        {"first byte, then the rest", {{hex("06"), 5ms}, {hex("020101"), 7ms}}, 4, {3}},
        {"two pieces after the first byte",
         {{hex("06"), 5ms}, {hex("02"), 6ms}, {hex("0101"), 8ms}},
         4,
         {3, 2}},
        {"cut short: one rest wait, then arrival only", {{hex("0602"), 5ms}}, 4, {2}},
        {"region size reply in two pieces", {{hex("0205"), 5ms}, {hex("04E0000012"), 9ms}}, 7, {5}},
    };
    for (const PacedCase& c : cases) {
        RtuModel rtu;
        rtu.faults().silentFrom = 1;
        VirtualClock clock;
        SimPort sim(rtu, clock);
        ASSERT_TRUE(sim.open());
        for (const auto& [bytes, after] : c.pieces) {
            sim.inject(bytes, after);
        }
        WaitRecordingPort port(sim);
        QTemporaryDir folder;
        DiagnosticLog log(folder.filePath(QStringLiteral("LogFile.txt")));
        Link link(port, clock, log, {});
        QByteArray request = hex("020306005FF058");
        ReplyBytes reply{};
        link.Transact(request, c.expectedLength, reply, 1);
        EXPECT_EQ(port.restWaits, c.restWaits) << c.name;
    }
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

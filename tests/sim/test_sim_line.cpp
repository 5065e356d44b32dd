/*
 * Checks on a virtual clock when SimLine delivers scheduled bytes, how far a wait moves the clock,
 * and what clearing the line or losing the device does. Each test builds its own clock and line,
 * schedules bytes and then waits for them. The delivery cases share arrivals(), which notes each
 * batch with its time; the other tests call the line step by step, and there the order of the
 * calls is part of what is tested.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "sim/SimLine.h"

using namespace std::chrono_literals;

namespace {

using Arrival = std::pair<std::chrono::milliseconds, QByteArray>;

// Five waits of up to a second each: what each brought, as (time since the start, bytes).
std::vector<Arrival> arrivals(SimLine& line, VirtualClock& clock) {
    const auto start = clock.now();
    std::vector<Arrival> seen;
    // A wait that brings nothing still moves the clock by its full second: the byte due at 2500ms
    // turns up in the third wait, after two empty ones.
    for (int i = 0; i < 5; ++i) {
        line.waitForInput(1s);
        const QByteArray bytes = line.takeArrived();
        if (!bytes.isEmpty()) {
            seen.emplace_back(clock.now() - start, bytes);
        }
    }
    return seen;
}

struct DeliveryCase {
    const char* name;
    std::function<void(SimLine&)> schedule;
    std::vector<Arrival> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DeliveryCase.
void PrintTo(const DeliveryCase& c, std::ostream* os) {
    *os << c.name;
}

class Deliveries : public testing::TestWithParam<DeliveryCase> {};

TEST_P(Deliveries, ArriveWhenTheClockReachesThem) {
    VirtualClock clock;
    SimLine line(clock);
    GetParam().schedule(line);
    EXPECT_EQ(arrivals(line, clock), GetParam().expected);
}

// In scheduleBytewise 5ms is the time of the first byte and 1ms the step to the next. Both times
// of scheduleSplit count from the call, so CDE is expected at 700ms, not at 705ms.
INSTANTIATE_TEST_SUITE_P(
    SimLine, Deliveries,
    testing::Values(DeliveryCase{"InTimeOrderAndSameTimeInTheOrderSent",
                                 [](SimLine& line) {
                                     line.schedule("C", 30ms);
                                     line.schedule("A", 10ms);
                                     line.schedule("B", 10ms);
                                 },
                                 {{10ms, "AB"}, {30ms, "C"}}},
                    DeliveryCase{"ByteByByte",
                                 [](SimLine& line) { line.scheduleBytewise("XYZ", 5ms, 1ms); },
                                 {{5ms, "X"}, {6ms, "Y"}, {7ms, "Z"}}},
                    DeliveryCase{"InTwoFragments",
                                 [](SimLine& line) { line.scheduleSplit("ABCDE", 2, 5ms, 700ms); },
                                 {{5ms, "AB"}, {700ms, "CDE"}}},
                    DeliveryCase{"AfterSeveralWaits",
                                 [](SimLine& line) { line.schedule("L", 2500ms); },
                                 {{2500ms, "L"}}}),
    [](const testing::TestParamInfo<DeliveryCase>& info) { return std::string(info.param.name); });

TEST(SimLine, WaitIsForNewBytesAndNeverTurnsTheClockBack) {
    VirtualClock clock;
    SimLine line(clock);
    line.schedule("A");
    EXPECT_EQ(line.arrived(), 1);  // due now: no wait needed
    const auto start = clock.now();
    line.waitForInput(100ms);  // what has arrived does not end a wait
    EXPECT_EQ(clock.now() - start, 100ms);
    line.schedule("B", 50ms);
    clock.advance(80ms);  // moved on by someone else past the arrival
    line.waitForInput(1s);
    // B was due at 100 + 50 = 150ms, but the clock already stood at 100 + 80 = 180ms, so the wait
    // must end at once and leave it there.
    EXPECT_EQ(clock.now() - start, 180ms);
    EXPECT_EQ(line.takeArrived(), QByteArray("AB"));
    EXPECT_EQ(line.arrived(), 0);

    // An empty first fragment is no arrival: it must not end the wait early.
    line.scheduleSplit("Q", 0, 5ms, 700ms);
    const auto before = clock.now();
    line.waitForInput(1s);
    EXPECT_EQ(clock.now() - before, 700ms);
    EXPECT_EQ(line.takeArrived(), QByteArray("Q"));
}

TEST(SimLine, ClearDropsAllButDiscardKeepsWhatIsOnTheWay) {
    VirtualClock clock;
    SimLine line(clock);
    line.schedule("A");
    line.schedule("B", 10ms);
    ASSERT_EQ(line.arrived(), 1);
    line.discardArrived();
    EXPECT_EQ(line.arrived(), 0);
    EXPECT_EQ(arrivals(line, clock), (std::vector<Arrival>{{10ms, "B"}}));

    line.schedule("C");
    line.schedule("D", 10ms);
    line.clear();
    EXPECT_EQ(line.arrived(), 0);
    // The five waits go well past the 10ms of D, so an empty result means that it was dropped, not
    // that it is late.
    EXPECT_TRUE(arrivals(line, clock).empty());
}

TEST(SimLine, DeviceLossForOnePollOrUntilRestored) {
    VirtualClock clock;
    SimLine line(clock);
    EXPECT_FALSE(line.pollFails());
    line.failNextPoll();
    EXPECT_TRUE(line.pollFails());
    // Asking used up the one failure: pollFails() changes the line's state, so an extra call
    // before this would shift the results.
    EXPECT_FALSE(line.pollFails());
    EXPECT_FALSE(line.deviceRemoved());

    line.removeDevice();
    EXPECT_TRUE(line.deviceRemoved());
    EXPECT_TRUE(line.pollFails());
    EXPECT_TRUE(line.pollFails());
    line.restoreDevice();
    EXPECT_FALSE(line.pollFails());
    EXPECT_EQ(SimLine::deviceRemovedText(), QStringLiteral("The device was removed"));
}

}  // namespace

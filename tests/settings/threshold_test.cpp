// Threshold alarms, their delay and latch rule, change bits and max hold.

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

#include "config/BaseSensor.hpp"
#include "config/ChannelSettings.hpp"

namespace {

// Used both as a threshold, which the check must treat as leaving the state unchanged, and as a
// reading, which never meets the alarm condition.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Latch arguments passed to the checks: with 0 a raised alarm holds until it is reset, and with 1
// it follows the condition.
constexpr int kLatched = 0;
constexpr int kUnlatched = 1;

// A monotonic clock the test moves by hand.
AlarmTimer::Clock::time_point fakeNow{};
// Handed to SetClock and AlarmTimer so delays depend only on fakeNow. fakeNow is shared by all
// tests, so each delay test sets it before building its sensor.
AlarmTimer::Clock::time_point FakeClock() {
    return fakeNow;
}
// Sets an absolute time in milliseconds from the clock's zero point, not an offset from the
// current time.
void SetFakeMs(std::int64_t ms) {
    fakeNow = AlarmTimer::Clock::time_point{} + std::chrono::milliseconds(ms);
}

enum class Which { fwdMin, fwdMax, vswrMin, vswrMax };

// Lets one table drive all four checks through the same argument list. The final return only keeps
// the compiler satisfied after the exhaustive switch.
bool RunCheck(BaseSensor& s, Which w, int latch, AlarmEnable en, std::uint32_t mask,
              std::uint32_t delay, double threshold) {
    switch (w) {
        case Which::fwdMin:
            return s.CheckForwardMin(latch, en, mask, delay, threshold);
        case Which::fwdMax:
            return s.CheckForwardMax(latch, en, mask, delay, threshold);
        case Which::vswrMin:
            return s.CheckVswrMin(latch, en, mask, delay, threshold);
        case Which::vswrMax:
            return s.CheckVswrMax(latch, en, mask, delay, threshold);
    }
    return false;
}

// Returns a reference into s, so the test can seed the state beforehand and inspect it afterwards.
AlarmPair& PairOf(BaseSensor& s, Which w) {
    switch (w) {
        case Which::fwdMin:
            return s.forwardMinAlarm;
        case Which::fwdMax:
            return s.forwardMaxAlarm;
        case Which::vswrMin:
            return s.vswrMinAlarm;
        case Which::vswrMax:
            return s.vswrMaxAlarm;
    }
    return s.vswrMaxAlarm;
}

// One table row: the sensor readings, the threshold, the starting state, and the state and event
// bits expected after one unlatched call with zero delay and mask 1.
struct CheckCase {
    const char* name;
    Which which;
    bool active;
    AlarmEnable enable;
    double forward;
    double vswr;
    double threshold;
    bool initialState;
    bool expectState;
    std::uint32_t expectBits;  // with mask 1
};

class ThresholdCheck : public ::testing::TestWithParam<CheckCase> {};

// From the table, the change bits are 0x1 for VSWR min, 0x2 for VSWR max, 0x4 for forward min and
// 0x8 for forward max. Equality never alarms. An inactive sensor, a forward threshold of 0 or
// below, a VSWR threshold of 1 or below, or a NaN threshold leaves the state alone and sets no
// bit. A NaN reading never meets the condition, so it clears an unlatched alarm and sets its bit.
TEST_P(ThresholdCheck, StateAndChangeBit) {
    const CheckCase& c = GetParam();
    BaseSensor s;
    s.active = c.active;
    s.forward = c.forward;
    s.vswr = c.vswr;
    PairOf(s, c.which).state = c.initialState;
    // A zero delay lets the state change within this single call.
    const bool r = RunCheck(s, c.which, kUnlatched, c.enable, 1, 0, c.threshold);
    EXPECT_EQ(r, c.expectState);
    EXPECT_EQ(PairOf(s, c.which).state, c.expectState);
    // previous records the state before the call, except that disabled clears it along with state.
    EXPECT_EQ(PairOf(s, c.which).previous,
              c.enable == AlarmEnable::disabled ? false : c.initialState);
    EXPECT_EQ(s.eventFlags, c.expectBits);
}

// clang-format off
const CheckCase kCheckCases[] = {
    // name                      which          active enable                forward vswr  thr   init   expect bits
    {"FwdMinRises",              Which::fwdMin, true,  AlarmEnable::report,  1.0,    1.0,  2.0,  false, true,  0x4},
    {"FwdMaxRises",              Which::fwdMax, true,  AlarmEnable::hca1,    3.0,    1.0,  2.0,  false, true,  0x8},
    {"VswrMinRises",             Which::vswrMin,true,  AlarmEnable::hca2,    1.0,    1.2,  1.5,  false, true,  0x1},
    {"VswrMaxRises",             Which::vswrMax,true,  AlarmEnable::all,     1.0,    2.0,  1.5,  false, true,  0x2},
    {"FwdMinFallsUnlatched",     Which::fwdMin, true,  AlarmEnable::report,  3.0,    1.0,  2.0,  true,  false, 0x4},
    {"FwdEqualNoMin",            Which::fwdMin, true,  AlarmEnable::report,  2.0,    1.0,  2.0,  false, false, 0},
    {"FwdEqualNoMax",            Which::fwdMax, true,  AlarmEnable::report,  2.0,    1.0,  2.0,  false, false, 0},
    {"VswrEqualNoMax",           Which::vswrMax,true,  AlarmEnable::report,  1.0,    1.5,  1.5,  false, false, 0},
    {"DisabledClearsNoBit",      Which::fwdMax, true,  AlarmEnable::disabled,3.0,    1.0,  2.0,  true,  false, 0},
    {"InactiveKeepsTrue",        Which::fwdMin, false, AlarmEnable::report,  3.0,    1.0,  2.0,  true,  true,  0},
    {"InactiveKeepsFalse",       Which::fwdMin, false, AlarmEnable::report,  1.0,    1.0,  2.0,  false, false, 0},
    {"FwdThresholdZeroKeeps",    Which::fwdMax, true,  AlarmEnable::report,  0.0,    1.0,  0.0,  true,  true,  0},
    {"FwdThresholdNegKeeps",     Which::fwdMin, true,  AlarmEnable::report, -5.0,    1.0, -1.0,  false, false, 0},
    {"VswrThresholdOneKeeps",    Which::vswrMax,true,  AlarmEnable::report,  1.0,    1.0,  1.0,  true,  true,  0},
    {"VswrThresholdBelowKeeps",  Which::vswrMin,true,  AlarmEnable::report,  1.0,    0.5,  0.9,  false, false, 0},
    {"NaNThresholdKeeps",        Which::fwdMax, true,  AlarmEnable::report,  3.0,    1.0,  kNaN, true,  true,  0},
    {"NaNForwardNoCondition",    Which::fwdMax, true,  AlarmEnable::report,  kNaN,   1.0,  2.0,  false, false, 0},
    {"NaNForwardClearsUnlatched",Which::fwdMin, true,  AlarmEnable::report,  kNaN,   1.0,  2.0,  true,  false, 0x4},
    {"NaNVswrNoCondition",       Which::vswrMax,true,  AlarmEnable::report,  1.0,    kNaN, 1.5,  false, false, 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, ThresholdCheck, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// CheckAlarms reports true while a latched alarm stays up, even after forward drops below the
// maximum. ResetAlarmState clears both state and previous, after which the next check with a quiet
// reading is false.
TEST(ThresholdLatch, LatchedHoldsUntilReset) {
    zrx::multichannel::Channel ch;
    ch.active = true;
    ch.ChAlarmEnable = AlarmEnable::report;
    ch.ChAlarmForwardMax = 2.0;
    ch.SetMeasurement(3.0, 0.1, 1.2);
    EXPECT_TRUE(ch.CheckAlarms(kLatched, 1, 0));
    ch.SetMeasurement(1.0, 0.1, 1.2);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ch.CheckAlarms(kLatched, 1, 0));
    EXPECT_TRUE(ch.forwardMaxAlarm.state);

    ch.ResetAlarmState();
    EXPECT_FALSE(ch.forwardMaxAlarm.state);
    EXPECT_FALSE(ch.forwardMaxAlarm.previous);
    EXPECT_FALSE(ch.CheckAlarms(kLatched, 1, 0));
}

// The latch applies only once the delay has let the alarm rise. It is still false at 0 ms and
// rises at exactly 500 ms.
TEST(ThresholdLatch, LatchedHoldsWhateverTheDelay) {
    SetFakeMs(0);
    BaseSensor s;
    s.SetClock(&FakeClock);
    s.active = true;
    s.forward = 3.0;
    EXPECT_TRUE(s.CheckForwardMax(kLatched, AlarmEnable::report, 1, 500, 2.0) == false);
    SetFakeMs(500);
    EXPECT_TRUE(s.CheckForwardMax(kLatched, AlarmEnable::report, 1, 500, 2.0));
    s.forward = 1.0;
    // Checks at 600, 1300, 2000, 2700, 3400, 4100 and 4800 ms, all with forward below the
    // threshold, still report the alarm.
    for (std::int64_t t = 600; t <= 5000; t += 700) {
        SetFakeMs(t);
        EXPECT_TRUE(s.CheckForwardMax(kLatched, AlarmEnable::report, 1, 500, 2.0)) << t;
    }
}

// The delay applies to both edges. The alarm rises at 1000 ms, not at 999, and only then sets its
// bit. Once vswr falls at 1500 ms, the alarm needs a further full 1000 ms to clear, staying up at
// 2499 and clearing at 2500 with a new change bit.
TEST(ThresholdDelay, UnlatchedFollowsAfterDelayBothWays) {
    SetFakeMs(0);
    BaseSensor s;
    s.SetClock(&FakeClock);
    s.active = true;
    s.vswr = 2.0;
    EXPECT_FALSE(s.CheckVswrMax(kUnlatched, AlarmEnable::report, 1, 1000, 1.5));
    SetFakeMs(999);
    EXPECT_FALSE(s.CheckVswrMax(kUnlatched, AlarmEnable::report, 1, 1000, 1.5));
    EXPECT_EQ(s.eventFlags, 0u);
    SetFakeMs(1000);
    EXPECT_TRUE(s.CheckVswrMax(kUnlatched, AlarmEnable::report, 1, 1000, 1.5));
    EXPECT_EQ(s.eventFlags, BaseSensor::kVswrMaxChanged);
    s.eventFlags = 0;
    s.vswr = 1.1;
    SetFakeMs(1500);
    EXPECT_TRUE(s.CheckVswrMax(kUnlatched, AlarmEnable::report, 1, 1000, 1.5));
    SetFakeMs(2499);
    EXPECT_TRUE(s.CheckVswrMax(kUnlatched, AlarmEnable::report, 1, 1000, 1.5));
    SetFakeMs(2500);
    EXPECT_FALSE(s.CheckVswrMax(kUnlatched, AlarmEnable::report, 1, 1000, 1.5));
    EXPECT_EQ(s.eventFlags, BaseSensor::kVswrMaxChanged);
}

// Condition true at 0 and 400 ms, false at 600, true again from 700 on: the
// timer restarts at 700, so the alarm rises at the first pass at or after 1700.
TEST(ThresholdDelay, InterruptedConditionRestartsTheDelay) {
    SetFakeMs(0);
    BaseSensor s;
    s.SetClock(&FakeClock);
    s.active = true;
    const auto pass = [&](std::int64_t ms, double fwd) {
        SetFakeMs(ms);
        s.forward = fwd;
        return s.CheckForwardMin(kUnlatched, AlarmEnable::report, 1, 1000, 2.0);
    };
    EXPECT_FALSE(pass(0, 1.0));
    EXPECT_FALSE(pass(400, 1.0));
    EXPECT_FALSE(pass(600, 3.0));
    // The timer stops as soon as the condition goes false, which is why the later run has to start
    // counting again from 700 ms.
    EXPECT_FALSE(s.forwardMinTimer.IsRunning());
    EXPECT_FALSE(pass(700, 1.0));
    EXPECT_FALSE(pass(1100, 1.0));
    // 1650 ms is only 950 ms after the restart at 700, so the alarm is still down.
    EXPECT_FALSE(pass(1650, 1.0));
    EXPECT_TRUE(pass(1750, 1.0));
    // The timer stops once the alarm has risen.
    EXPECT_FALSE(s.forwardMinTimer.IsRunning());
}

// The mask gates only the event bits, never the state changes.
TEST(ThresholdChangeMask, ZeroMaskChangesStatesWithoutBits) {
    zrx::multichannel::Channel ch;
    ch.active = true;
    ch.ChAlarmEnable = AlarmEnable::all;
    ch.ChAlarmForwardMin = 5.0;
    ch.ChAlarmVSWRMax = 1.5;
    ch.SetMeasurement(1.0, 0.5, 3.0);
    EXPECT_TRUE(ch.CheckAlarms(kUnlatched, 0, 0));
    EXPECT_TRUE(ch.forwardMinAlarm.state);
    EXPECT_TRUE(ch.vswrMaxAlarm.state);
    EXPECT_EQ(ch.eventFlags, 0u);
    // Only bit 0 of the mask counts.
    ch.SetMeasurement(9.0, 0.5, 1.0);
    // Forward 9.0 is above the 5.0 minimum and VSWR 1.0 is below the 1.5 maximum, so both alarms
    // clear. Bit 0 of 0xFE is clear, so no bits are set.
    EXPECT_FALSE(ch.CheckAlarms(kUnlatched, 0xFE, 0));
    EXPECT_EQ(ch.eventFlags, 0u);
    ch.SetMeasurement(1.0, 0.5, 3.0);
    EXPECT_TRUE(ch.CheckAlarms(kUnlatched, 1, 0));
    // Each alarm that changed in the call ORs in its own bit.
    EXPECT_EQ(ch.eventFlags, BaseSensor::kForwardMinChanged | BaseSensor::kVswrMaxChanged);
}

// ElapsedMs is 0 while the timer is stopped. Start's argument is added to the elapsed time:
// starting at 10 ms with 5 and reading at 260 ms gives 260 - 10 + 5 = 255.
TEST(AlarmTimerTest, ElapsedWithOffsetAndStop) {
    SetFakeMs(10);
    AlarmTimer t(&FakeClock);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.ElapsedMs(), 0);
    t.Start(5);
    SetFakeMs(260);
    EXPECT_EQ(t.ElapsedMs(), 255);
    t.Stop();
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.ElapsedMs(), 0);
    // A clock standing before the start gives a negative count, not a wrap.
    t.Start(0);
    SetFakeMs(0);
    EXPECT_EQ(t.ElapsedMs(), -260);
}

// Switches max hold on with the given forward threshold for an active channel; every other setting
// stays at its default.
zrx::multichannel::Channel MaxHoldChannel(double threshold) {
    zrx::multichannel::Channel ch;
    ch.active = true;
    ch.ChMaxHoldThresholdEnabled = true;
    ch.ChForwardMaxHoldThreshold = threshold;
    return ch;
}

// While forward stays above the threshold, maxHold keeps the largest values seen and their
// wall-clock time in seconds. CheckMaxHold returns true once, on the first reading at or below the
// threshold, and later quiet readings return false and leave the peak alone.
TEST(MaxHold, EpisodeKeepsThePeakAndEndsOnce) {
    auto ch = MaxHoldChannel(1.0);
    const auto before = static_cast<std::int64_t>(std::time(nullptr));
    const double readings[][3] = {{2, 0.2, 1.1}, {5, 0.5, 1.5}, {3, 0.3, 1.3}};
    for (const auto& r : readings) {
        ch.SetMeasurement(r[0], r[1], r[2]);
        EXPECT_FALSE(ch.CheckMaxHold());
    }
    const auto after = static_cast<std::int64_t>(std::time(nullptr));
    ch.SetMeasurement(0.5, 0.05, 1.0);
    EXPECT_TRUE(ch.CheckMaxHold());
    EXPECT_DOUBLE_EQ(ch.maxHold.forward, 5.0);
    EXPECT_DOUBLE_EQ(ch.maxHold.reflected, 0.5);
    EXPECT_DOUBLE_EQ(ch.maxHold.vswr, 1.5);
    EXPECT_GE(ch.maxHold.time, before);
    EXPECT_LE(ch.maxHold.time, after);
    ch.SetMeasurement(1.0, 0.1, 1.0);  // at the threshold: not above
    EXPECT_FALSE(ch.CheckMaxHold());
    EXPECT_FALSE(ch.CheckMaxHold());
    EXPECT_DOUBLE_EQ(ch.maxHold.forward, 5.0);

    // A new episode starts from zero, not from the old peak.
    ch.SetMeasurement(1.5, 0.1, 1.0);
    EXPECT_FALSE(ch.CheckMaxHold());
    // The new episode's peak is the current reading of 1.5, below the old peak of 5.0.
    EXPECT_DOUBLE_EQ(ch.maxHold.forward, 1.5);
}

// Losing the active flag ends an open episode just as a low reading does.
TEST(MaxHold, InactiveReadingEndsTheEpisode) {
    auto ch = MaxHoldChannel(1.0);
    ch.SetMeasurement(4.0, 0.1, 1.0);
    EXPECT_FALSE(ch.CheckMaxHold());
    ch.active = false;
    EXPECT_TRUE(ch.CheckMaxHold());
}

// Readings of -1 and 0 are above the -3 threshold, so an episode opens, but neither replaces the
// stored peak or its time. Only a reading of -4, at or below the threshold, ends the episode.
TEST(MaxHold, NegativeThresholdNeverTakesNonPositivePeak) {
    auto ch = MaxHoldChannel(-3.0);
    ch.maxHold.time = 42;
    ch.SetMeasurement(-1.0, -2.0, 1.0);
    EXPECT_FALSE(ch.CheckMaxHold());
    ch.SetMeasurement(0.0, -2.0, 1.0);
    EXPECT_FALSE(ch.CheckMaxHold());
    EXPECT_DOUBLE_EQ(ch.maxHold.forward, 0.0);
    EXPECT_EQ(ch.maxHold.time, 42);  // never replaced
    ch.SetMeasurement(-4.0, -5.0, 1.0);
    EXPECT_TRUE(ch.CheckMaxHold());
}

// Turning max hold off mid-episode leaves the episode open: maxHoldIdle stays false and the peak
// is kept. After re-enabling, a reading above the threshold continues the old episode, and the
// next low reading ends it.
TEST(MaxHold, SwitchedOffMidEpisodeKeepsItOpen) {
    auto ch = MaxHoldChannel(1.0);
    ch.SetMeasurement(5.0, 0.5, 1.5);
    EXPECT_FALSE(ch.CheckMaxHold());
    ch.ChMaxHoldThresholdEnabled = false;
    ch.SetMeasurement(0.2, 0.0, 1.0);
    EXPECT_FALSE(ch.CheckMaxHold());
    EXPECT_FALSE(ch.maxHoldIdle);
    ch.ChMaxHoldThresholdEnabled = true;
    ch.SetMeasurement(3.0, 0.3, 1.3);
    EXPECT_FALSE(ch.CheckMaxHold());
    EXPECT_DOUBLE_EQ(ch.maxHold.forward, 5.0);  // the kept peak
    ch.SetMeasurement(0.2, 0.0, 1.0);
    EXPECT_TRUE(ch.CheckMaxHold());
}

// With max hold never enabled, CheckMaxHold returns false, the channel stays idle, and maxHold
// keeps its defaults of forward 0, VSWR 1 and time 0.
TEST(MaxHold, OffDoesNothing) {
    zrx::multichannel::Channel ch;
    ch.active = true;
    ch.SetMeasurement(5.0, 0.5, 1.5);
    EXPECT_FALSE(ch.CheckMaxHold());
    EXPECT_TRUE(ch.maxHoldIdle);
    EXPECT_DOUBLE_EQ(ch.maxHold.forward, 0.0);
    EXPECT_DOUBLE_EQ(ch.maxHold.vswr, 1.0);
    EXPECT_EQ(ch.maxHold.time, 0);
}

}  // namespace

// Alarms of the real service with the expander board: a channel's
// forward-max alarm with its delay on the GPIO lines and the alarm LED,
// latched and unlatched, reset over D-Bus and by the alarm-reset key, the
// change bits, a sensor-wide setting reaching the next pass, and max hold.
// One service serves the whole group; each test sets what it relies on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "OrvandFixture.hpp"
#include "hw/SimBoard.hpp"

namespace orv {
namespace {

namespace sim = zr::hw::sim;

constexpr double kStrong = 1000;  // ~5.07 at 25 deg C
constexpr double kWeak = 500;     // ~1.27: active, below the limit
constexpr double kLimit = 3.0;
constexpr std::uint32_t kDelayMs = 400;

std::string ledTrigger() {
    return zr::test::readFile(zr::paths::resolve("/sys/class/leds/red_exp/trigger"));
}

class OrvandAlarms : public SharedService {
protected:
    static void SetUpTestSuite() {
        Json doc = settingsDocument();
        doc["Channels"][1] = channel(true, 200000000);
        doc["Channels"][1]["ChAlarmEnable"] = "hca1";
        doc["Channels"][2] = channel(true, 400000000);
        doc["Channels"][2]["ChMaxHoldThresholdEnabled"] = true;
        doc["Channels"][2]["ChForwardMaxHoldThreshold"] = 1.0;
        doc["AlarmDelay"] = kDelayMs;
        startService(SimRoot::Options{true, true, doc});
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SharedService::SetUp());
        carrierLevel(kStrong);
        forwardMax(0.0);  // also clears every alarm
        client_->AlarmMode(1);
        client_->SNMPTrapsEnable(0);
        client_->clear();
    }

    static void carrierLevel(double level, double maxHoldLevel = 0) {
        root_->scene({carrier(200e6, level, 0), carrier(400e6, maxHoldLevel, 0)});
    }
    static void forwardMax(double limit) {
        client_->editChannels([&](auto& c) { c[1].template get<8>() = limit; });
    }
    // The next record of channel 2 with the forward-max alarm in `state`.
    static std::optional<Reading> alarmOfChannel2(bool state,
                                                  std::chrono::milliseconds timeout = 10s) {
        return client_->next(
            2, [&](const Reading& r) { return r.fwdMax() == state; }, timeout);
    }
    static bool line1Is(int level) {
        return zr::test::waitUntil([&] { return sim::gpioLevel(kAlarmChip, kAlarmLine1) == level; },
                                   10s);
    }
};

TEST_F(OrvandAlarms, UnlatchedAlarmRisesAfterTheDelayOnItsLineAndLedAndFollowsTheCondition) {
    const auto set = Clock::now();
    forwardMax(kLimit);
    const auto raised = alarmOfChannel2(true);
    ASSERT_TRUE(raised);
    EXPECT_GE(ms(raised->at - set), kDelayMs);
    // Wide: passes and deliveries are slow on a loaded machine.
    EXPECT_LT(ms(raised->at - set), kDelayMs + 4000.0);
    // Records between the change and the rise still show no alarm.
    const auto before = client_->readings();
    EXPECT_TRUE(std::any_of(before.begin(), before.end(),
                            [](const Reading& r) { return r.channel() == 2 && !r.fwdMax(); }));
    EXPECT_FALSE(raised->overall()) << "the overall alarm is only kept while latched";

    EXPECT_TRUE(line1Is(1));
    EXPECT_EQ(sim::gpioLevel(kAlarmChip, kAlarmLine2), 0) << "hca1 drives the first line only";
    EXPECT_TRUE(zr::test::waitUntil([] { return ledTrigger() == "timer"; }, 10s));

    carrierLevel(kWeak);
    const auto gone = Clock::now();
    const auto cleared = alarmOfChannel2(false);
    ASSERT_TRUE(cleared);
    EXPECT_GE(ms(cleared->at - gone), kDelayMs);
    EXPECT_TRUE(line1Is(0));
    EXPECT_TRUE(zr::test::waitUntil([] { return ledTrigger() == "none"; }, 10s));
}

TEST_F(OrvandAlarms, LatchedAlarmHoldsUntilResetAlarmOrTheAlarmResetKey) {
    client_->AlarmMode(0);
    forwardMax(kLimit);
    const auto raised = alarmOfChannel2(true);
    ASSERT_TRUE(raised);
    EXPECT_TRUE(raised->overall());

    // The condition goes; the alarm and the line stay, also in a record
    // measured well after the delay.
    carrierLevel(kWeak);
    const auto weak = client_->next(
        2, [](const Reading& r) { return r.forward() < kLimit; }, 10s);
    ASSERT_TRUE(weak);
    const auto afterDelay = weak->at + std::chrono::milliseconds(kDelayMs + 400);
    auto held = client_->next(
        2, [&](const Reading& r) { return r.at > afterDelay; }, 10s);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->fwdMax());
    EXPECT_TRUE(held->overall());
    EXPECT_EQ(sim::gpioLevel(kAlarmChip, kAlarmLine1), 1);

    client_->resetAlarm();
    auto after = client_->next(
        2, [](const Reading&) { return true; }, 10s);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->fwdMax());
    EXPECT_FALSE(after->overall());
    EXPECT_TRUE(line1Is(0));
    EXPECT_TRUE(zr::test::waitUntil([] { return ledTrigger() == "none"; }, 10s));

    // Once more, cleared by the key this time.
    carrierLevel(kStrong);
    ASSERT_TRUE(alarmOfChannel2(true));
    EXPECT_TRUE(line1Is(1));
    carrierLevel(kWeak);
    ASSERT_TRUE(client_->next(
        2, [](const Reading& r) { return r.forward() < kLimit; }, 10s));
    sendKeys({sim::keyEvent(kAlarmResetKey, 1), sim::keyEvent(kAlarmResetKey, 0)});
    after = alarmOfChannel2(false);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->overall());
    EXPECT_TRUE(line1Is(0));
}

TEST_F(OrvandAlarms, AlarmResetWithAnAlarmLineThatCannotBeDrivenKeepsTheServiceRunning) {
    client_->AlarmMode(0);
    forwardMax(kLimit);
    ASSERT_TRUE(alarmOfChannel2(true));
    ASSERT_TRUE(line1Is(1));

    // A line file that cannot be replaced: driving the line fails.
    const std::string line = zr::paths::resolve(kAlarmChip) + "/line" + std::to_string(kAlarmLine1);
    ASSERT_EQ(::unlink(line.c_str()), 0);
    ASSERT_EQ(::mkdir(line.c_str(), 0755), 0);
    carrierLevel(kWeak);
    forwardMax(0.0);  // a setter's alarm reset, on the D-Bus thread
    client_->resetAlarm();
    const auto after = client_->next(
        2, [](const Reading& r) { return !r.fwdMax() && !r.overall(); }, 10s);
    ::rmdir(line.c_str());
    zr::test::writeFile(line, "1");

    EXPECT_TRUE(after);
    EXPECT_TRUE(service_->process().running()) << service_->process().stderrText();
    client_->resetAlarm();
    EXPECT_TRUE(line1Is(0));
}

TEST_F(OrvandAlarms, ChangeBitsMarkTheEdgesOnlyWhileTrapsAreEnabled) {
    client_->SNMPTrapsEnable(1);
    forwardMax(kLimit);
    const auto raised = alarmOfChannel2(true);
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->changes(), 0x8u);
    auto next = client_->next(
        2, [](const Reading&) { return true; }, 10s);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->fwdMax());
    EXPECT_EQ(next->changes(), 0u) << "only the pass of the edge carries the bit";
    carrierLevel(kWeak);
    const auto cleared = alarmOfChannel2(false);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->changes(), 0x8u);

    client_->SNMPTrapsEnable(0);
    forwardMax(kLimit);  // the property writes reset the alarms
    carrierLevel(kStrong);
    ASSERT_TRUE(alarmOfChannel2(true));
    carrierLevel(kWeak);
    ASSERT_TRUE(alarmOfChannel2(false));
    for (const auto& r : client_->readings()) {
        if (r.at > cleared->at) {
            EXPECT_EQ(r.changes(), 0u) << "channel " << r.channel();
        }
    }
}

TEST_F(OrvandAlarms, SensorWideSettingOverDbusReachesTheNextPass) {
    client_->AlarmDelay(0);
    client_->AlarmEnable(1);  // report: the LED, no line
    ASSERT_TRUE(client_->nextTotals([](const Reading& r) { return !r.fwdMax(); }, 10s));
    client_->ForwardMax(2.0);
    // The pass running during the change may have checked already; the one
    // after it must have the alarm. One record sent before the change may
    // still be on its way to the client's handler.
    int totals = 0;
    const auto raised =
        client_->nextTotals([&](const Reading& r) { return ++totals, r.fwdMax(); }, 10s);
    ASSERT_TRUE(raised);
    EXPECT_LE(totals, 3);
    EXPECT_TRUE(zr::test::waitUntil([] { return ledTrigger() == "timer"; }, 10s));
    EXPECT_EQ(sim::gpioLevel(kAlarmChip, kAlarmLine1), 0);
    EXPECT_EQ(sim::gpioLevel(kAlarmChip, kAlarmLine2), 0);

    client_->AlarmEnable(0);
    client_->AlarmDelay(kDelayMs);
    EXPECT_TRUE(zr::test::waitUntil([] { return ledTrigger() == "none"; }, 10s));
}

TEST_F(OrvandAlarms, MaxHoldEpisodeEndsWithOneRecordOfItsPeak) {
    // Channel 3 (threshold 1.0): 600 (~1.66), 1000 (~4.6), 800 (~2.9), then
    // 300 (~0.41) ends the episode.
    for (double level : {600.0, 1000.0, 800.0}) {
        carrierLevel(kStrong, level);
        const double expected = 0.920625 * 5.51 * (level / 1000) * (level / 1000);
        ASSERT_TRUE(client_->next(
            3, [&](const Reading& r) { return std::abs(r.forward() - expected) < 0.05 * expected; },
            10s));
        ASSERT_TRUE(client_->next(
            3, [](const Reading&) { return true; }, 10s));
    }
    EXPECT_TRUE(client_->peaks().empty()) << "no record while the episode runs";
    carrierLevel(kStrong, 300);
    ASSERT_TRUE(client_->waitFor([] { return !client_->peaks().empty(); }, 10s));
    // Further readings below the threshold end no further episode.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client_->next(
            3, [](const Reading&) { return true; }, 10s));
    }

    const auto peaks = client_->peaks();
    ASSERT_EQ(peaks.size(), 1u);
    const auto readings = client_->readings();
    double highest = 0;
    const Reading* last = nullptr;
    for (const auto& r : readings) {
        if (r.channel() != 3) continue;
        if (r.seq < peaks[0].seq) last = &r;
        highest = std::max(highest, r.forward());
    }
    const MaxHoldRecord& p = peaks[0].r;
    EXPECT_EQ(p.get<0>(), 3);
    EXPECT_DOUBLE_EQ(p.get<1>(), highest);
    EXPECT_DOUBLE_EQ(p.get<2>(), 0.0);
    EXPECT_DOUBLE_EQ(p.get<3>(), 1.0);
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    EXPECT_LE(p.get<4>(), now);
    EXPECT_GT(p.get<4>() + 30, now);
    // Sent right after the channel's record of the pass that ended it.
    ASSERT_NE(last, nullptr);
    EXPECT_LT(last->forward(), 1.0);
    EXPECT_EQ(last->seq + 1, peaks[0].seq);
}

}  // namespace
}  // namespace orv

// The sensor-wide totals of the real service and the records around them: the
// minimum signal threshold at its boundary, the totals with no channel
// enabled, a channel whose capture failed, LastThresholdMeasurement while
// DataAvailable is off, and the expander's keys on a board without it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "OrvandFixture.hpp"
#include "hw/SimBoard.hpp"

namespace orv {
namespace {

namespace sim = zr::hw::sim;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Channel 2 (200 MHz) counts by its power, channel 3 (400 MHz) keeps max hold
// above 1.0; both carriers are set by each test.
class OrvandTotals : public SharedService {
protected:
    static void SetUpTestSuite() {
        Json doc = settingsDocument();
        doc["Channels"][1] = channel(true, 200000000);
        doc["Channels"][2] = channel(true, 400000000);
        doc["Channels"][2]["ChMaxHoldThresholdEnabled"] = true;
        doc["Channels"][2]["ChForwardMaxHoldThreshold"] = 1.0;
        startService(SimRoot::Options{false, true, doc});
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SharedService::SetUp());
        client_->ToggleDataSignal(true);
        client_->MinSignalThreshold(0.5);
        client_->editChannels([](auto& c) {
            c[1].template get<0>() = 1;
            c[2].template get<0>() = 1;
        });
        root_->scene({carrier(200e6, 1000, 250), carrier(400e6, 0, 0)});
        client_->clear();
    }

    // A reading of channel 2 with the carrier of this test, once it shows.
    static double channel2Forward() {
        const auto r = client_->next(
            2, [](const Reading& r) { return r.forward() > 1.0; }, 10s);
        EXPECT_TRUE(r);
        return r ? r->forward() : std::nan("");
    }

    // Waits for a totals record that satisfies `pred`, then checks that the
    // next three satisfy it too (the pass running during a change may still
    // show the old state; the ones after it may not).
    static void expectTotalsSettle(const std::function<bool(const Reading&)>& pred,
                                   const char* what) {
        ASSERT_TRUE(client_->nextTotals(pred, 10s)) << what;
        for (int i = 0; i < 3; ++i) {
            const auto t = client_->nextTotals([](const Reading&) { return true; }, 10s);
            ASSERT_TRUE(t) << what;
            EXPECT_TRUE(pred(*t)) << what << ": totals forward " << t->forward();
        }
    }
};

TEST_F(OrvandTotals, ChannelCountsOnlyAboveTheMinimumSignalThreshold) {
    // The simulated board gives the same reading pass after pass.
    const double f = channel2Forward();
    ASSERT_GT(f, 1.0);
    ASSERT_TRUE(client_->next(
        2, [&](const Reading& r) { return r.forward() == f; }, 10s))
        << "readings are not repeatable";

    // Forward power equal to the threshold does not count.
    client_->MinSignalThreshold(f);
    expectTotalsSettle([](const Reading& t) { return t.forward() == 0.0 && t.reflected() == 0.0; },
                       "threshold equal to the reading");
    const auto still = client_->next(
        2, [](const Reading&) { return true; }, 10s);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->forward(), f) << "the channel is still published with its own reading";

    // The next double below it does.
    client_->MinSignalThreshold(std::nextafter(f, 0.0));
    expectTotalsSettle([&](const Reading& t) { return t.forward() == f; },
                       "threshold just below the reading");
}

TEST_F(OrvandTotals, WithNoChannelEnabledOnlyTheTotalsArePublishedAtTheIdlePace) {
    // Total alarm limits that an active reading of 0.0 would break.
    client_->AlarmEnable(1);
    client_->ForwardMin(1.0);
    client_->editChannels([](auto& c) {
        for (auto& ch : c) ch.template get<0>() = 0;
    });
    ASSERT_TRUE(client_->waitReadings(
        [](const auto& r) { return !r.empty() && r.back().channel() == 0; }, 10s));
    client_->clear();
    ASSERT_TRUE(client_->waitReadings([](const auto& r) { return r.size() >= 8; }, 20s));
    client_->AlarmEnable(0);
    client_->ForwardMin(0.0);

    const auto records = client_->readings();
    std::vector<double> gaps;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Reading& t = records[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(t.channel(), 0u);
        EXPECT_EQ(t.forward(), 0.0);
        EXPECT_EQ(t.reflected(), 0.0);
        EXPECT_EQ(t.vswr(), 1.0);
        EXPECT_FALSE(t.r.get<kFwdMin>()) << "inactive totals keep their alarm state";
        EXPECT_FALSE(t.overall());
        if (i > 0) gaps.push_back(ms(t.at - records[i - 1].at));
    }
    // Each pass is followed by the 100 ms pause (the median is immune to a
    // record delivered late on a loaded machine).
    EXPECT_GE(median(gaps), 90.0);
}

TEST_F(OrvandTotals, MaxHoldRecordIsSentWhileDataAvailableIsOff) {
    // An episode of channel 3 runs before the signal goes off.
    root_->scene({carrier(200e6, 1000, 250), carrier(400e6, 1000, 0)});
    const auto above = client_->next(
        3, [](const Reading& r) { return r.forward() > 1.0; }, 10s);
    ASSERT_TRUE(above);
    client_->ToggleDataSignal(false);

    root_->scene({carrier(200e6, 1000, 250), carrier(400e6, 0, 0)});
    ASSERT_TRUE(client_->waitFor([] { return !client_->peaks().empty(); }, 10s));
    const auto peak = client_->peaks().front();
    // A few more passes while the signal is off. The service's signals reach
    // the client in the order sent, so a record that arrives after the peak
    // was sent after it, that is while the signal was off.
    std::this_thread::sleep_until(peak.at + 600ms);
    const auto readings = client_->readings();
    client_->ToggleDataSignal(true);

    EXPECT_EQ(peak.r.get<0>(), 3u);
    EXPECT_EQ(peak.r.get<1>(), above->forward());
    EXPECT_EQ(client_->peaks().size(), 1u);
    const auto late = std::count_if(readings.begin(), readings.end(),
                                    [&](const Reading& r) { return r.seq > peak.seq; });
    EXPECT_EQ(late, 0) << "DataAvailable kept coming while it was off";
}

TEST(OrvandTotalsPtt, ChannelWhoseCaptureFailedStaysOutOfTheTotalsThoughItsPttIsKeyed) {
    Json doc = settingsDocument();
    doc["Channels"][1] = channel(true, 200000000);
    doc["Channels"][1]["ChPTT"] = "open";
    doc["Channels"][1]["ChAlarmEnable"] = "report";
    doc["Channels"][1]["ChAlarmForwardMax"] = 2.0;
    // A total alarm that is on while the keyed channel is measured.
    doc["AlarmEnable"] = "report";
    doc["AlarmForwardMax"] = 2.0;
    SimRoot root(SimRoot::Options{false, true, doc});
    root.scene({carrier(200e6, 1000, 250)});
    sim::setKeyDown(kPttKey, true);
    Orvand service(root);
    ASSERT_TRUE(service.waitReady()) << service.process().stderrText();
    SensorClient client;

    const auto before = client.nextTotals([](const Reading& t) { return t.fwdMax(); }, 10s);
    ASSERT_TRUE(before) << "the total alarm did not rise";
    EXPECT_GT(before->forward(), 2.0);

    // Every capture fails from now on: the channel's readings are NaN.
    root.rfSettings({{"capture_time_us", 10960}, {"capture_fault", "open"}});
    const auto failed = client.next(
        2, [](const Reading& r) { return std::isnan(r.forward()); }, 10s);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->ptt()) << "the channel is still active through its line";

    for (int i = 0; i < 3; ++i) {
        const auto t = client.nextTotals([](const Reading&) { return true; }, 10s);
        ASSERT_TRUE(t);
        SCOPED_TRACE(i);
        EXPECT_EQ(t->forward(), 0.0);
        EXPECT_EQ(t->reflected(), 0.0);
        EXPECT_EQ(t->vswr(), 1.0);
        EXPECT_TRUE(t->fwdMax()) << "a failed reading is no reading: the total alarm stays";
    }
    // The channel keeps its own rule: NaN is above no limit, so its
    // unlatched alarm goes.
    EXPECT_TRUE(client.next(
        2, [](const Reading& r) { return std::isnan(r.forward()) && !r.fwdMax(); }, 10s));

    // Captures work again: the channel is back in the totals.
    root.rfSettings({{"capture_time_us", 10960}});
    const auto back = client.nextTotals([](const Reading& t) { return t.forward() > 2.0; }, 10s);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->fwdMax());
}

TEST(OrvandNoExpander, KeysOfTheExpanderBoardAreIgnoredWithoutIt) {
    Json doc = settingsDocument();
    // Both inputs would be in alarm with their key down, and the alarm-reset
    // key would clear the latched channel alarm, if their keys were handled.
    for (int i : {0, 1}) {
        doc["UserInputs"][i] = {
            {"UserInputSelect", i + 1}, {"UserInputMode", "closed"}, {"UserAlarmEnable", "report"}};
    }
    doc["AlarmStatus"] = "latched";
    doc["Channels"][1] = channel(true, 200000000);
    doc["Channels"][1]["ChAlarmEnable"] = "report";
    doc["Channels"][1]["ChAlarmForwardMax"] = 2.0;
    // Channel 3 follows the common PTT key: the marker that the keys before
    // it have been handled.
    doc["Channels"][2] = channel(true, 400000000);
    doc["Channels"][2]["ChPTT"] = "open";
    SimRoot root(SimRoot::Options{false, true, doc});
    root.scene({carrier(200e6, 1000, 0)});
    Orvand service(root);
    ASSERT_TRUE(service.waitReady()) << service.process().stderrText();
    SensorClient client;

    ASSERT_TRUE(client.next(
        2, [](const Reading& r) { return r.fwdMax() && r.overall(); }, 10s));
    root.scene({carrier(200e6, 500, 0)});  // the condition goes, the latch stays
    ASSERT_TRUE(client.next(
        2, [](const Reading& r) { return r.forward() < 2.0; }, 10s));
    const std::string logBefore = root.log();

    sendKeys({sim::keyEvent(kInput1Key, 1), sim::keyEvent(kInput2Key, 1),
              sim::keyEvent(kAlarmResetKey, 1), sim::keyEvent(kAlarmResetKey, 0),
              sim::keyEvent(kPttKey, 1)});
    ASSERT_TRUE(client.next(
        3, [](const Reading& r) { return r.ptt(); }, 10s))
        << "the PTT key after the others was not handled";

    for (int i = 0; i < 2; ++i) {
        const auto t = client.nextTotals([](const Reading&) { return true; }, 10s);
        ASSERT_TRUE(t);
        EXPECT_FALSE(t->input1());
        EXPECT_FALSE(t->input2());
        EXPECT_TRUE(t->overall()) << "the latched alarm was reset";
        const auto c = client.next(
            2, [](const Reading&) { return true; }, 10s);
        ASSERT_TRUE(c);
        EXPECT_TRUE(c->fwdMax()) << "the latched alarm was reset";
    }
    EXPECT_EQ(root.log(), logBefore) << "the ignored keys left a trace in the log";
    EXPECT_TRUE(service.process().running());
}

}  // namespace
}  // namespace orv

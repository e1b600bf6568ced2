// PTT and user inputs of the real service through the simulated key device
// and PTT lines, with and without the expander board, from the key state at
// start-up on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "OrvandFixture.hpp"
#include "hw/SimBoard.hpp"

namespace orv {
namespace {

namespace sim = zr::hw::sim;

// Readings of one pass received after this call.
std::vector<Reading> nextPass(SensorClient& client) {
    client.clear();
    EXPECT_TRUE(client.waitReadings([](const auto& r) { return !passes(r).empty(); }, 10s));
    const auto all = passes(client.readings());
    return all.empty() ? std::vector<Reading>{} : all.front();
}

const Reading& of(const std::vector<Reading>& pass, unsigned channel) {
    for (const auto& r : pass) {
        if (r.channel() == channel) return r;
    }
    throw std::runtime_error("channel " + std::to_string(channel) + " missing in the pass");
}

// Channel 2 open, channel 3 closed, both on PTT line 3 (used only with the
// board); a carrier on each so that the totals show which of them count.
Json pttSettings() {
    Json doc = settingsDocument();
    for (int i : {1, 2}) {
        doc["Channels"][i] = channel(true, i == 1 ? 200000000 : 400000000);
        doc["Channels"][i]["ChPTT"] = i == 1 ? "open" : "closed";
        doc["Channels"][i]["ChPTTSelect"] = 3;
    }
    doc["SNMPTrapsEnabled"] = true;
    return doc;
}

void pttScene(SimRoot& root) {
    root.scene({carrier(200e6, 1000, 0), carrier(400e6, 700, 0)});
}

TEST(OrvandPtt, WithoutTheBoardTheKeyDrivesEveryChannelFromItsStateAtStartUp) {
    SimRoot root(SimRoot::Options{false, true, pttSettings()});
    pttScene(root);
    sim::setKeyDown(kPttKey, true);
    Orvand service(root);
    ASSERT_TRUE(service.waitReady()) << service.process().stderrText();
    SensorClient client;

    // Key down since start: the open channel is PTT-active, the closed one not,
    // and only the active one counts in the totals, whatever its power.
    auto pass = nextPass(client);
    EXPECT_TRUE(of(pass, 2).ptt());
    EXPECT_FALSE(of(pass, 3).ptt());
    EXPECT_DOUBLE_EQ(of(pass, 0).forward(), of(pass, 2).forward());

    releaseKey(kPttKey);
    const auto changed = client.next(
        3, [](const Reading& r) { return r.ptt(); }, 10s);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->changes(), 0x10u) << "the pass after the change carries the PTT bit";
    pass = nextPass(client);
    EXPECT_FALSE(of(pass, 2).ptt());
    EXPECT_TRUE(of(pass, 3).ptt());
    EXPECT_EQ(of(pass, 3).changes(), 0u);
    EXPECT_DOUBLE_EQ(of(pass, 0).forward(), of(pass, 3).forward());

    // Auto-repeats of a held key are no new key state: the closed channel
    // must not flip on each of them.
    sendKeys({sim::keyEvent(kPttKey, 1), sim::keyEvent(kPttKey, 2), sim::keyEvent(kPttKey, 2),
              sim::keyEvent(kPttKey, 2)});
    ASSERT_TRUE(client.next(
        2, [](const Reading& r) { return r.ptt(); }, 10s));
    for (int i = 0; i < 3; ++i) {
        pass = nextPass(client);
        EXPECT_TRUE(of(pass, 2).ptt());
        EXPECT_FALSE(of(pass, 3).ptt());
    }
}

TEST(OrvandPtt, WithTheBoardEachChannelReadsItsLineOnAKeyPressOnly) {
    SimRoot root(SimRoot::Options{true, true, pttSettings()});
    pttScene(root);
    sim::setGpioLevel(kPttChip, 2, 0);  // line 3 pulled low: PTT on
    Orvand service(root);
    ASSERT_TRUE(service.waitReady()) << service.process().stderrText();
    SensorClient client;

    auto pass = nextPass(client);
    EXPECT_TRUE(of(pass, 2).ptt()) << "line state read at start-up";
    EXPECT_FALSE(of(pass, 3).ptt());

    // The line alone changes nothing until the common PTT key reports.
    sim::setGpioLevel(kPttChip, 2, 1);
    std::this_thread::sleep_for(300ms);
    pass = nextPass(client);
    EXPECT_TRUE(of(pass, 2).ptt());
    // A release is ignored with the board.
    releaseKey(kPttKey);
    std::this_thread::sleep_for(300ms);
    pass = nextPass(client);
    EXPECT_TRUE(of(pass, 2).ptt());

    pressKey(kPttKey);
    ASSERT_TRUE(client.next(
        2, [](const Reading& r) { return !r.ptt(); }, 10s));
    pass = nextPass(client);
    EXPECT_FALSE(of(pass, 2).ptt());
    EXPECT_TRUE(of(pass, 3).ptt());
    EXPECT_DOUBLE_EQ(of(pass, 0).forward(), of(pass, 3).forward());
}

TEST(OrvandUserInputs, KeysRaiseTheInputAlarmsWithTheirLinesAndRisingEdgeBits) {
    Json doc = settingsDocument();
    // Input 1: closed mode (alarm while the key is down), group hca2.
    doc["UserInputs"][0] = {
        {"UserInputSelect", 1}, {"UserInputMode", "closed"}, {"UserAlarmEnable", "hca2"}};
    // Input 2: open mode (alarm while the key is up), report only.
    doc["UserInputs"][1] = {
        {"UserInputSelect", 2}, {"UserInputMode", "open"}, {"UserAlarmEnable", "report"}};
    doc["SNMPTrapsEnabled"] = true;
    SimRoot root(SimRoot::Options{true, true, doc});
    sim::setKeyDown(kInput1Key, true);
    sim::setKeyDown(kInput2Key, true);
    Orvand service(root);
    ASSERT_TRUE(service.waitReady()) << service.process().stderrText();
    SensorClient client;

    // Key states at start-up: input 1 in alarm, input 2 not.
    auto totals = client.nextTotals([](const Reading&) { return true; }, 10s);
    ASSERT_TRUE(totals);
    EXPECT_TRUE(totals->input1());
    EXPECT_FALSE(totals->input2());
    EXPECT_TRUE(
        zr::test::waitUntil([] { return sim::gpioLevel(kAlarmChip, kAlarmLine2) == 1; }, 10s));
    EXPECT_EQ(sim::gpioLevel(kAlarmChip, kAlarmLine1), 0);

    releaseKey(kInput1Key);
    totals = client.nextTotals([](const Reading& r) { return !r.input1(); }, 10s);
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->changes(), 0u) << "a falling edge carries no bit";
    EXPECT_TRUE(
        zr::test::waitUntil([] { return sim::gpioLevel(kAlarmChip, kAlarmLine2) == 0; }, 10s));

    pressKey(kInput1Key);
    totals = client.nextTotals([](const Reading& r) { return r.input1(); }, 10s);
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->changes(), 0x20u);
    totals = client.nextTotals([](const Reading&) { return true; }, 10s);
    ASSERT_TRUE(totals);
    EXPECT_TRUE(totals->input1());
    EXPECT_EQ(totals->changes(), 0u) << "only the pass of the rising edge carries the bit";

    releaseKey(kInput2Key);
    totals = client.nextTotals([](const Reading& r) { return r.input2(); }, 10s);
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->changes(), 0x40u);
    // Report only: the LED, no further line.
    EXPECT_EQ(sim::gpioLevel(kAlarmChip, kAlarmLine1), 0);
    EXPECT_EQ(zr::test::readFile(root.at("/sys/class/leds/red_exp/trigger")), "timer");

    // Traps off: the same edges carry no bits.
    client.SNMPTrapsEnable(0);
    pressKey(kInput2Key);
    ASSERT_TRUE(client.nextTotals([](const Reading& r) { return !r.input2(); }, 10s));
    releaseKey(kInput2Key);
    totals = client.nextTotals([](const Reading& r) { return r.input2(); }, 10s);
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->changes(), 0u);
}

}  // namespace
}  // namespace orv

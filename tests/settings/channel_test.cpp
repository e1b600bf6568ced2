// Channel configuration: JSON, the D-Bus record, equality and the PTT rule.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "Config.hpp"
#include "config/ChannelSettings.hpp"
#include "support/LogCapture.hpp"

using zrx::multichannel::Channel;
using json = nlohmann::json;

namespace {

// Sets every configuration field away from its default, so round trips and equality checks notice
// any field that is dropped.
Channel Configured() {
    Channel c;
    c.ChEnabled = true;
    c.ChAlarmEnable = AlarmEnable::hca2;
    c.ChMaxHoldThresholdEnabled = true;
    c.ChName = "Tx \"north\" é";
    c.ChFrequency = 4000000000u;  // above INT32_MAX: stays unsigned
    c.ChBandwidth = ChannelBandwidth::bw6p25;
    c.ChAlarmForwardMin = 0.25;
    c.ChAlarmForwardMax = 47.5;
    c.ChAlarmVSWRMin = 1.05;
    c.ChAlarmVSWRMax = 2.5;
    c.ChForwardMaxHoldThreshold = -3.0;
    c.ChPTT = LineMode::closed;
    c.ChPTTSelect = 16;
    return c;
}

// Parses text into a default-constructed Channel.
Channel FromJson(const std::string& text) {
    Channel c;
    from_json(json::parse(text), c);
    return c;
}

// Keys come out sorted, quotes are escaped, the accented letter stays as raw UTF-8, and -3.0 keeps
// its decimal point. Reading it back gives an equal channel.
TEST(ChannelJson, RoundTripEveryKeyInByteOrder) {
    const Channel c = Configured();
    json j;
    to_json(j, c);
    EXPECT_EQ(j.dump(),
              "{\"ChAlarmEnable\":\"hca2\",\"ChAlarmForwardMax\":47.5,\"ChAlarmForwardMin\":0.25,"
              "\"ChAlarmVSWRMax\":2.5,\"ChAlarmVSWRMin\":1.05,\"ChBandwidth\":\"bw6p25\","
              "\"ChEnabled\":true,\"ChForwardMaxHoldThreshold\":-3.0,\"ChFrequency\":4000000000,"
              "\"ChMaxHoldThresholdEnabled\":true,\"ChName\":\"Tx \\\"north\\\" é\","
              "\"ChPTT\":\"closed\",\"ChPTTSelect\":16}");
    const Channel back = FromJson(j.dump());
    EXPECT_EQ(back, c);
    EXPECT_EQ(back.ChFrequency, 4000000000u);
}

// Each missing key keeps its default: disabled, 100 MHz, both VSWR limits 1.0 and the name
// Channel.
TEST(ChannelJson, EmptyObjectIsDefaultChannel) {
    const Channel c = FromJson("{}");
    EXPECT_EQ(c, Channel());
    EXPECT_FALSE(c.ChEnabled);
    EXPECT_EQ(c.ChFrequency, 100000000u);
    EXPECT_EQ(c.ChAlarmVSWRMin, 1.0);
    EXPECT_EQ(c.ChAlarmVSWRMax, 1.0);
    EXPECT_EQ(c.ChName, "Channel");
}

// The boolean ChAlarmEnabled is used only when ChAlarmEnable is absent, true giving report and
// false disabled. A present ChAlarmEnable that is not a known lowercase name gives disabled.
TEST(ChannelJson, LegacyAlarmKey) {
    struct Case {
        const char* doc;
        AlarmEnable expect;
    };
    const Case cases[] = {
        {R"({"ChAlarmEnabled":true})", AlarmEnable::report},
        {R"({"ChAlarmEnabled":false})", AlarmEnable::disabled},
        {R"({"ChAlarmEnable":"disabled","ChAlarmEnabled":true})", AlarmEnable::disabled},
        {R"({"ChAlarmEnable":"hca1","ChAlarmEnabled":true})", AlarmEnable::hca1},
        // A present key of another kind is not missing: no fallback.
        {R"({"ChAlarmEnable":7,"ChAlarmEnabled":true})", AlarmEnable::disabled},
        {R"({"ChAlarmEnable":"Report"})", AlarmEnable::disabled},
    };
    for (const auto& c : cases) EXPECT_EQ(FromJson(c.doc).ChAlarmEnable, c.expect) << c.doc;
}

// Each key of the wrong JSON type keeps its own default while the others still load: the number 1
// is no boolean, the string "100" is no frequency, and null is no VSWR limit. An integer where a
// double is expected is accepted, and 258 for the one-byte line select keeps its low byte, 2.
TEST(ChannelJson, WrongTypesFallBackKeyByKey) {
    const Channel c = FromJson(
        R"({"ChEnabled":1,"ChName":5,"ChFrequency":"100","ChAlarmForwardMin":true,)"
        R"("ChAlarmVSWRMax":null,"ChPTTSelect":258,"ChAlarmForwardMax":12,"ChPTT":"open"})");
    EXPECT_FALSE(c.ChEnabled);
    EXPECT_EQ(c.ChName, "Channel");
    EXPECT_EQ(c.ChFrequency, 100000000u);
    EXPECT_EQ(c.ChAlarmForwardMin, 0.0);
    EXPECT_EQ(c.ChAlarmVSWRMax, 1.0);
    EXPECT_EQ(c.ChPTTSelect, 2);  // one byte
    EXPECT_EQ(c.ChAlarmForwardMax, 12.0);
    EXPECT_EQ(c.ChPTT, LineMode::open);
}

// from_json also resets the runtime fields: PTT status to 0, maxHoldIdle to true and alarm states
// to clear.
TEST(ChannelJson, ReadingGivesFreshRuntimeState) {
    Channel c = Configured();
    c.pttStatus = 1;
    c.maxHoldIdle = false;
    c.forwardMaxAlarm.state = true;
    from_json(json::parse("{}"), c);
    EXPECT_EQ(c.pttStatus, 0);
    EXPECT_TRUE(c.maxHoldIdle);
    EXPECT_FALSE(c.forwardMaxAlarm.state);
}

// Record fields run: enabled, PTT line, PTT mode, bandwidth, alarm mode and max-hold flag, then
// frequency, the four alarm limits, the max-hold threshold and the name. Configured maps to closed
// 2, bw6p25 2 and hca2 3.
TEST(ChannelRecordTest, ToRecordAndBack) {
    const Channel c = Configured();
    const ChannelRecord r = c.ToChannelRecord();
    EXPECT_EQ(r, (ChannelRecord{1, 16, 2, 2, 3, 1, 4000000000u, 0.25, 47.5, 1.05, 2.5, -3.0,
                                "Tx \"north\" é"}));
    Channel d;
    d.UpdateFromRecord(r);
    EXPECT_EQ(d, c);
}

// Any nonzero enabled or max-hold byte means true. PTT 5 maps to closed, bandwidth 7 to bw6p25,
// and alarm bytes above 4 to disabled. Writing back gives 1 or 0 and the canonical alarm byte.
TEST(ChannelRecordTest, OutOfRangeBytesAreMapped) {
    struct Case {
        ChannelRecord rec;
        bool enabled;
        LineMode ptt;
        ChannelBandwidth bw;
        AlarmEnable en;
        bool maxHold;
    };
    const Case cases[] = {
        {{7, 0, 5, 7, 9, 200, 0, 0, 0, 0, 0, 0, ""},
         true,
         LineMode::closed,
         ChannelBandwidth::bw6p25,
         AlarmEnable::disabled,
         true},
        {{0, 0, 1, 1, 4, 0, 0, 0, 0, 0, 0, 0, ""},
         false,
         LineMode::open,
         ChannelBandwidth::bw12p5,
         AlarmEnable::all,
         false},
        {{255, 0, 0, 0, 5, 1, 0, 0, 0, 0, 0, 0, ""},
         true,
         LineMode::disabled,
         ChannelBandwidth::bw25,
         AlarmEnable::disabled,
         true},
    };
    for (const auto& c : cases) {
        Channel ch;
        ch.UpdateFromRecord(c.rec);
        EXPECT_EQ(ch.ChEnabled, c.enabled);
        EXPECT_EQ(ch.ChPTT, c.ptt);
        EXPECT_EQ(ch.ChBandwidth, c.bw);
        EXPECT_EQ(ch.ChAlarmEnable, c.en);
        EXPECT_EQ(ch.ChMaxHoldThresholdEnabled, c.maxHold);
        // Sent back as canonical bytes.
        const ChannelRecord back = ch.ToChannelRecord();
        EXPECT_EQ(std::get<0>(back), c.enabled ? 1 : 0);
        EXPECT_EQ(std::get<4>(back), ToByte(c.en));
    }
}

// Unlike from_json, a record update keeps the measurement, the alarm states and maxHoldIdle.
TEST(ChannelRecordTest, RecordKeepsRuntimeState) {
    Channel ch;
    ch.SetMeasurement(3.0, 0.2, 1.3);
    ch.forwardMaxAlarm.state = true;
    ch.maxHoldIdle = false;
    ch.UpdateFromRecord(Configured().ToChannelRecord());
    EXPECT_EQ(ch.forward, 3.0);
    EXPECT_TRUE(ch.forwardMaxAlarm.state);
    EXPECT_FALSE(ch.maxHoldIdle);
}

// Doubles print with 17 significant digits, so 0.1 shows its binary value. Infinities and NaNs
// print as inf and nan with their sign, and the name is quoted.
TEST(ChannelRecordTest, TextForm) {
    EXPECT_EQ(ChannelRecordToString(Channel().ToChannelRecord()),
              "0,0,0,0,0,0,100000000,0,0,1,1,0,\"Channel\"");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const ChannelRecord r{1, 3, 1, 2, 4, 1, 433000000, 0.1, -inf, nan, -nan, 1e300, "A"};
    EXPECT_EQ(ChannelRecordToString(r),
              "1,3,1,2,4,1,433000000,0.10000000000000001,-inf,nan,-nan,1.0000000000000001e+300,"
              "\"A\"");
}

// Equality compares configuration only: measurements, PTT status and alarm states are ignored,
// while a one-ulp change in a limit is caught.
TEST(ChannelEquality, RuntimeStateIsNotCompared) {
    Channel a = Configured();
    Channel b = Configured();
    b.SetMeasurement(1, 2, 3);
    b.pttStatus = 1;
    b.vswrMaxAlarm.state = true;
    b.maxHoldIdle = false;
    EXPECT_EQ(a, b);
    b.ChName += "x";
    EXPECT_NE(a, b);
    b = a;
    b.ChAlarmVSWRMin = std::nextafter(b.ChAlarmVSWRMin, 2.0);
    EXPECT_NE(a, b);
}

// SetDefaults returns configuration and max-hold data to their defaults but leaves the measurement
// and alarm states.
TEST(ChannelDefaults, SetDefaultsResetsConfigAndMaxHoldOnly) {
    Channel c = Configured();
    c.SetMeasurement(3.0, 0.2, 1.3);
    c.forwardMinAlarm.state = true;
    c.maxHold = MaxHoldData{9, 9, 9, 99};
    c.SetDefaults();
    EXPECT_EQ(c, Channel());
    EXPECT_EQ(c.forward, 3.0);
    EXPECT_TRUE(c.forwardMinAlarm.state);
    EXPECT_EQ(c.maxHold.forward, 0.0);
    EXPECT_EQ(c.maxHold.vswr, 1.0);
    EXPECT_EQ(c.maxHold.time, 0);
}

// The process-wide PTT hook, restored after each test; the log records of a
// test are collected as "Function|message" lines.
class Ptt : public ::testing::Test {
protected:
    // Saves the process-wide hook and expander flag that tests overwrite, so TearDown can restore
    // them for later tests.
    void SetUp() override {
        savedHandler_ = ReadLineHandler;
        savedExpander_ = expanderPresent;
    }
    void TearDown() override {
        ReadLineHandler = savedHandler_;
        expanderPresent = savedExpander_;
    }
    // Joins the captured log records as function|message lines for exact comparison.
    std::string Log() const {
        std::string text;
        for (const auto& r : log_.records()) text += r.function + "|" + r.message + "\n";
        return text;
    }
    zr::test::LogCapture log_;
    std::function<int(std::uint8_t)> savedHandler_;
    bool savedExpander_ = false;
};

// Without the expander the event value is stored as the status. Open mode treats any value but 0
// as active, closed mode any value but 1, and the old state moves to previous.
TEST_F(Ptt, WithoutExpanderTheValueDecides) {
    expanderPresent = false;
    ReadLineHandler = nullptr;  // never consulted
    struct Case {
        LineMode mode;
        int value;
        bool active;
    };
    const Case cases[] = {{LineMode::open, 1, true},   {LineMode::open, 0, false},
                          {LineMode::closed, 0, true}, {LineMode::closed, 1, false},
                          {LineMode::open, 5, true},   {LineMode::closed, 5, true}};
    for (const auto& c : cases) {
        Channel ch;
        ch.ChPTT = c.mode;
        // Starts from the opposite state so each case proves a change.
        ch.pttActive.state = !c.active;
        ch.PTTEvent(c.value);
        EXPECT_EQ(ch.pttStatus, c.value);
        EXPECT_EQ(ch.pttActive.state, c.active);
        EXPECT_EQ(ch.pttActive.previous, !c.active);
    }
}

// A default channel has PTT disabled: the status is stored and both active flags are left alone.
TEST_F(Ptt, DisabledModeRecordsStatusOnly) {
    expanderPresent = false;
    Channel ch;
    ch.pttActive = AlarmPair{true, true};
    ch.PTTEvent(1);
    EXPECT_EQ(ch.pttStatus, 1);
    EXPECT_TRUE(ch.pttActive.state);
    EXPECT_TRUE(ch.pttActive.previous);
}

// With the expander, the channel's selected line is read through the hook and the event value is
// ignored. In closed mode a line value of 0 is active, and both the status and the mode are
// logged.
TEST_F(Ptt, WithExpanderReadsTheChannelsLine) {
    expanderPresent = true;
    std::vector<int> asked;
    ReadLineHandler = [&](std::uint8_t line) {
        asked.push_back(line);
        return line == 7 ? 0 : 1;
    };
    Channel ch;
    ch.ChEnabled = true;
    ch.ChPTT = LineMode::closed;
    ch.ChPTTSelect = 7;
    ch.PTTEvent(1);  // the key value does not count
    EXPECT_EQ(asked, std::vector<int>{7});
    EXPECT_EQ(ch.pttStatus, 0);
    EXPECT_TRUE(ch.pttActive.state);
    EXPECT_EQ(Log(), "PTTEvent|PTT_Status_Change:_0\nPTTEvent|PTT_Mode:_closed\n");
}

// A channel with no line selected, or one not enabled, skips the hook and the log and keeps its
// state.
TEST_F(Ptt, WithExpanderUnselectedOrDisabledChannelIsUntouched) {
    expanderPresent = true;
    int calls = 0;
    ReadLineHandler = [&](std::uint8_t) {
        ++calls;
        return 1;
    };
    Channel unselected;
    unselected.ChEnabled = true;
    unselected.ChPTT = LineMode::open;
    unselected.pttStatus = 3;
    unselected.PTTEvent(1);
    Channel disabled;
    disabled.ChPTT = LineMode::open;
    disabled.ChPTTSelect = 2;
    disabled.PTTEvent(1);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(unselected.pttStatus, 3);
    EXPECT_FALSE(unselected.pttActive.state);
    EXPECT_FALSE(disabled.pttActive.state);

    // Nothing to read, so even an empty hook is fine here.
    ReadLineHandler = nullptr;
    EXPECT_NO_THROW(unselected.PTTEvent(0));
}

// A negative line value is logged as invalid and leaves the status and both flags as they were.
TEST_F(Ptt, WithExpanderNegativeLineValueChangesNothing) {
    expanderPresent = true;
    ReadLineHandler = [](std::uint8_t) { return -5; };
    Channel ch;
    ch.ChEnabled = true;
    ch.ChPTT = LineMode::open;
    ch.ChPTTSelect = 1;
    ch.pttStatus = 1;
    ch.pttActive = AlarmPair{true, false};
    ch.PTTEvent(0);
    EXPECT_EQ(ch.pttStatus, 1);
    EXPECT_TRUE(ch.pttActive.state);
    EXPECT_FALSE(ch.pttActive.previous);
    EXPECT_EQ(Log(), "PTTEvent|Channel::PTTEvent(): Invalid retval = -5\n");
}

// With the expander and a selected line but no hook, PTTEvent throws logic_error. UpdateFromRecord
// and UpdateSettings throw it too, as both reapply PTT.
TEST_F(Ptt, WithExpanderMissingReaderThrowsOutOfEveryCaller) {
    expanderPresent = true;
    ReadLineHandler = nullptr;
    Channel ch;
    ch.ChEnabled = true;
    ch.ChPTTSelect = 3;
    try {
        ch.PTTEvent(0);
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "ReadLineHandler not registered");
    }
    EXPECT_THROW(ch.UpdateFromRecord(ch.ToChannelRecord()), std::logic_error);
    EXPECT_THROW(ch.UpdateSettings(Configured()), std::logic_error);
}

// Settings and record updates reapply the stored status under the new mode. Status 0 is inactive
// when open and active when closed, with previous keeping the earlier false.
TEST_F(Ptt, ConfigurationChangeReappliesTheLastStatus) {
    expanderPresent = false;
    Channel ch;
    ch.PTTEvent(0);  // mode disabled: recorded only
    EXPECT_FALSE(ch.pttActive.state);
    Channel open = ch;
    open.ChPTT = LineMode::open;
    ch.UpdateSettings(open);
    EXPECT_FALSE(ch.pttActive.state);  // open: status 0 is not active
    auto rec = ch.ToChannelRecord();
    std::get<2>(rec) = 2;  // closed
    ch.UpdateFromRecord(rec);
    EXPECT_TRUE(ch.pttActive.state);
    EXPECT_FALSE(ch.pttActive.previous);
}

}  // namespace

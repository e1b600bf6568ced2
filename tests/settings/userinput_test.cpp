// User inputs: the input rule, the alarm shift, the record and JSON.

#include <gtest/gtest.h>

#include "config/UserInputSettings.hpp"

using zrx::multichannel::UserInputSettings;
using json = nlohmann::json;

namespace {

// Each case starts inputAlarm at the opposite of the expected result, so the check proves that
// InputEvent wrote the flag rather than leaving it unchanged.
TEST(UserInputRule, ConditionByModeAndValue) {
    struct Case {
        LineMode mode;
        int value;
        bool alarm;
    };
    // Only value 0 under open and value 1 under closed raise the alarm; 5 and -1 clear it in
    // either mode, and lastValue keeps the raw value in every case.
    const Case cases[] = {{LineMode::open, 0, true},   {LineMode::open, 1, false},
                          {LineMode::closed, 1, true}, {LineMode::closed, 0, false},
                          {LineMode::open, 5, false},  {LineMode::closed, 5, false},
                          {LineMode::open, -1, false}};
    for (const auto& c : cases) {
        UserInputSettings in;
        in.UserInputMode = c.mode;
        in.inputAlarm = !c.alarm;
        in.InputEvent(c.value);
        EXPECT_EQ(in.inputAlarm, c.alarm) << static_cast<int>(c.mode) << " " << c.value;
        EXPECT_EQ(in.lastValue, c.value);
    }
}

// With the mode left at its default, InputEvent records lastValue but never touches inputAlarm, so
// both 1 and 0 leave the earlier true in place.
TEST(UserInputRule, DisabledModeRecordsValueAndKeepsCondition) {
    UserInputSettings in;
    in.inputAlarm = true;
    in.InputEvent(1);
    EXPECT_TRUE(in.inputAlarm);
    EXPECT_EQ(in.lastValue, 1);
    in.InputEvent(0);
    EXPECT_TRUE(in.inputAlarm);

    // Switching to open over D-Bus evaluates the recorded value at once.
    in.inputAlarm = false;
    // The record's middle field 1 selects open, and UpdateFromRecord evaluates the stored
    // lastValue of 0 at once instead of waiting for the next event.
    in.UpdateFromRecord(UserInputRecord{1, 1, 1});
    EXPECT_TRUE(in.inputAlarm);  // open and value 0
    // A copy with only the mode changed goes through UpdateSettings, which also re-evaluates
    // lastValue 0; under closed that is no alarm.
    UserInputSettings closed = in;
    closed.UserInputMode = LineMode::closed;
    in.UpdateSettings(closed);
    EXPECT_FALSE(in.inputAlarm);
}

TEST(UserInputShift, EnableGatesTheState) {
    UserInputSettings in;
    in.UserInputMode = LineMode::open;
    in.InputEvent(0);
    ASSERT_TRUE(in.inputAlarm);
    // While UserAlarmEnable is disabled, an active inputAlarm does not reach alarmState.
    EXPECT_FALSE(in.ShiftAlarmState());  // alarm disabled
    EXPECT_FALSE(in.alarmState);

    in.UserAlarmEnable = AlarmEnable::hca1;
    EXPECT_TRUE(in.ShiftAlarmState());
    // Each shift moves the old alarmState into previousAlarmState before setting the new one, so
    // the first enabled pass sees previous false and the second sees true.
    EXPECT_FALSE(in.previousAlarmState);
    EXPECT_TRUE(in.ShiftAlarmState());
    EXPECT_TRUE(in.previousAlarmState);

    // ResetAlarmState clears both shifted flags but not the input condition, so the next pass
    // alarms again starting from previous false.
    in.ResetAlarmState();
    EXPECT_FALSE(in.alarmState);
    EXPECT_FALSE(in.previousAlarmState);
    EXPECT_TRUE(in.inputAlarm);  // still active: alarms again next pass
    EXPECT_TRUE(in.ShiftAlarmState());
    EXPECT_FALSE(in.previousAlarmState);

    in.UserAlarmEnable = AlarmEnable::disabled;
    // Disabling again drops the result to false, while previousAlarmState keeps the true from the
    // pass before.
    EXPECT_FALSE(in.ShiftAlarmState());
    EXPECT_TRUE(in.previousAlarmState);
}

// The record holds select, mode and enable as numbers, and its text form ends every field with a
// comma.
TEST(UserInputRecordTest, ConversionsBothWays) {
    UserInputSettings in;
    EXPECT_EQ(in.ToUserInputRecord(), (UserInputRecord{0, 0, 0}));
    EXPECT_EQ(UserInputRecordToString(in.ToUserInputRecord()), "0,0,0,");

    // Mode code 9 reads as closed and enable 0 as disabled, while the select value is kept as
    // given, even 255.
    in.UpdateFromRecord(UserInputRecord{2, 9, 0});
    EXPECT_EQ(in.UserInputSelect, 2);
    EXPECT_EQ(in.UserInputMode, LineMode::closed);
    EXPECT_EQ(in.UserAlarmEnable, AlarmEnable::disabled);
    in.UpdateFromRecord(UserInputRecord{255, 1, 4});
    EXPECT_EQ(in.ToUserInputRecord(), (UserInputRecord{255, 1, 4}));
    EXPECT_EQ(UserInputRecordToString(in.ToUserInputRecord()), "255,1,4,");
    // An enable code out of range, here 200, falls back to disabled, whereas 4 round-trips.
    in.UpdateFromRecord(UserInputRecord{1, 0, 200});
    EXPECT_EQ(in.UserAlarmEnable, AlarmEnable::disabled);
}

// Keys absent from the JSON leave their defaults: select 0 and enable disabled.
TEST(UserInputJson, ReadWriteAndDefaults) {
    UserInputSettings in;
    from_json(json::parse(R"({"UserInputMode":"open"})"), in);
    EXPECT_EQ(in.UserInputSelect, 0);
    EXPECT_EQ(in.UserInputMode, LineMode::open);
    EXPECT_EQ(in.UserAlarmEnable, AlarmEnable::disabled);

    UserInputSettings a;
    a.UserInputSelect = 2;
    a.UserInputMode = LineMode::closed;
    a.UserAlarmEnable = AlarmEnable::all;
    a.lastValue = 1;
    a.inputAlarm = true;
    json j;
    to_json(j, a);
    // Only the three configured fields are written, in sorted key order; lastValue and inputAlarm
    // are not saved.
    EXPECT_EQ(j.dump(),
              R"({"UserAlarmEnable":"all","UserInputMode":"closed","UserInputSelect":2})");
    UserInputSettings b;
    b.lastValue = 7;
    // Reading resets the runtime fields, so the lastValue of 7 set beforehand becomes 0 and
    // inputAlarm stays false.
    from_json(j, b);
    EXPECT_EQ(b, a);
    EXPECT_EQ(b.lastValue, 0);  // read into a fresh input
    EXPECT_FALSE(b.inputAlarm);

    // A string select and a numeric mode are the wrong JSON types, and the result compares equal
    // to a default input rather than keeping partial values.
    from_json(json::parse(R"({"UserInputSelect":"1","UserInputMode":3})"), b);
    EXPECT_EQ(b, UserInputSettings());
}

// Equality compares only the configured fields; alarm flags and lastValue are ignored.
TEST(UserInputEquality, RuntimeStateIsNotCompared) {
    UserInputSettings a;
    UserInputSettings b;
    b.inputAlarm = b.alarmState = b.previousAlarmState = true;
    b.lastValue = 1;
    EXPECT_EQ(a, b);
    b.UserAlarmEnable = AlarmEnable::report;
    EXPECT_NE(a, b);
}

}  // namespace

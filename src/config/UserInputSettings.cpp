/*
 * Implements a user input's configuration, its record and JSON forms, and its run-time alarm
 * state. InputEvent stores each key value and derives inputAlarm from the mode; ShiftAlarmState
 * then moves inputAlarm into alarmState, keeping the old state in previousAlarmState. Every
 * configuration change re-runs InputEvent on the stored value, so the condition follows the new
 * mode without waiting for the next key event.
 */
#include "config/UserInputSettings.hpp"

#include "Logger.hpp"

namespace zrx::multichannel {

void UserInputSettings::SetDefaults() {
    *this = UserInputSettings();
}

void UserInputSettings::InputEvent(int value) {
    LOG(debug) << "User_Input_Event: User=" << static_cast<unsigned>(UserInputSelect)
               << ", val=" << value;
    LOG(debug) << UserInputRecordToString(ToUserInputRecord());
    lastValue = value;
    // A disabled mode keeps the last condition.
    if (UserInputMode != LineMode::disabled) {
        // A mode whose underlying value is 2 raises the condition for value 1, and any other value
        // clears it.
        inputAlarm = value == static_cast<std::int32_t>(UserInputMode) - 1;
    }
}

bool UserInputSettings::ShiftAlarmState() {
    previousAlarmState = alarmState;
    // With the alarm disabled the state is forced false whatever the input holds; inputAlarm
    // itself is kept.
    alarmState = UserAlarmEnable != AlarmEnable::disabled ? inputAlarm : false;
    return alarmState;
}

void UserInputSettings::ResetAlarmState() {
    alarmState = false;
    previousAlarmState = false;
}

void UserInputSettings::UpdateSettings(const UserInputSettings& other) {
    UserInputSelect = other.UserInputSelect;
    UserInputMode = other.UserInputMode;
    UserAlarmEnable = other.UserAlarmEnable;
    // alarmState itself changes only at the next ShiftAlarmState.
    InputEvent(lastValue);
}

UserInputRecord UserInputSettings::ToUserInputRecord() const {
    return UserInputRecord{UserInputSelect, ToByte(UserInputMode), ToByte(UserAlarmEnable)};
}

void UserInputSettings::UpdateFromRecord(const UserInputRecord& r) {
    UserInputSelect = std::get<0>(r);
    UserInputMode = ToLineMode(std::get<1>(r));
    UserAlarmEnable = ToAlarmEnable(std::get<2>(r));
    InputEvent(lastValue);
}

bool UserInputSettings::operator==(const UserInputSettings& o) const {
    return UserInputSelect == o.UserInputSelect && UserInputMode == o.UserInputMode &&
           UserAlarmEnable == o.UserAlarmEnable;
}

void from_json(const nlohmann::json& j, UserInputSettings& input) {
    UserInputSettings in;
    check_add_json(j, in.UserInputSelect, "UserInputSelect", std::uint8_t{0});
    check_add_json(j, in.UserInputMode, "UserInputMode", LineMode::disabled);
    check_add_json(j, in.UserAlarmEnable, "UserAlarmEnable", AlarmEnable::disabled);
    // Assigning a fresh object also clears the run-time state: lastValue and all three alarm flags
    // start over.
    input = in;
}

void to_json(nlohmann::json& j, const UserInputSettings& in) {
    j = nlohmann::json::object();
    j["UserInputSelect"] = static_cast<std::uint64_t>(in.UserInputSelect);
    j["UserInputMode"] = in.UserInputMode;
    j["UserAlarmEnable"] = in.UserAlarmEnable;
}

}  // namespace zrx::multichannel

std::string UserInputRecordToString(const UserInputRecord& r) {
    return std::to_string(std::get<0>(r)) + "," + std::to_string(std::get<1>(r)) + "," +
           std::to_string(std::get<2>(r)) + ",";
}

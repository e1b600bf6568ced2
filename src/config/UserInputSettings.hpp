#pragma once
// One user input of the expander board: its configuration (stored and carried
// by UserInputRecord) and its run-time alarm state.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "IConfig.hpp"
#include "config/AlarmEnums.hpp"
#include "config/Records.hpp"

namespace zrx::multichannel {

class UserInputSettings : public IConfig {
public:
    UserInputSettings() = default;
    ~UserInputSettings() override = default;
    UserInputSettings(const UserInputSettings&) = default;
    UserInputSettings& operator=(const UserInputSettings&) = default;

    void SetDefaults();
    // Records the key value and, unless the mode is disabled, derives the
    // alarm condition from it.
    void InputEvent(int value);
    // Moves the state one pass on; returns the new state.
    bool ShiftAlarmState();
    void ResetAlarmState();
    // Take over the configuration, then re-apply the last key value.
    void UpdateSettings(const UserInputSettings& other);
    UserInputRecord ToUserInputRecord() const;
    void UpdateFromRecord(const UserInputRecord& record);

    // Configuration equality; the run-time state is not compared.
    bool operator==(const UserInputSettings& other) const;
    bool operator!=(const UserInputSettings& other) const { return !(*this == other); }

    std::uint8_t UserInputSelect = 0;
    LineMode UserInputMode = LineMode::disabled;
    AlarmEnable UserAlarmEnable = AlarmEnable::disabled;
    bool inputAlarm = false;
    bool alarmState = false;
    bool previousAlarmState = false;
    std::int32_t lastValue = 0;
};

void from_json(const nlohmann::json& j, UserInputSettings& input);
void to_json(nlohmann::json& j, const UserInputSettings& input);

}  // namespace zrx::multichannel

// "select,mode,enable," as decimal numbers.
std::string UserInputRecordToString(const UserInputRecord& record);

#pragma once
// One RF channel: its configuration (stored in the settings document and
// carried by ChannelRecord) and its run-time state (the BaseSensor part, the
// max-hold idle flag and the PTT status), which is neither stored nor sent.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "IConfig.hpp"
#include "config/AlarmEnums.hpp"
#include "config/BaseSensor.hpp"
#include "config/Records.hpp"

namespace zrx::multichannel {

class Channel : public IConfig, public BaseSensor {
public:
    Channel();
    ~Channel() override = default;
    Channel(const Channel&) = default;
    Channel& operator=(const Channel&) = default;

    // Configuration defaults; the max-hold record becomes 0, 0, 1, time 0.
    void SetDefaults();
    void SetMeasurement(double forward, double reflected, double vswr);
    // All four threshold checks, in order; the OR of their results.
    bool CheckAlarms(int latchMode, std::uint32_t changeMask, std::uint32_t delayMs);
    // True once, when a max-hold episode ends.
    bool CheckMaxHold();
    void ResetAlarmState();
    // The PTT rule. Throws std::logic_error when the expander board is fitted
    // and no ReadLineHandler is installed.
    void PTTEvent(int value);
    void SetPttActive(bool value);
    // Takes over the configuration only, then re-runs the PTT rule.
    void UpdateSettings(const Channel& other);
    ChannelRecord ToChannelRecord() const;
    // Takes over the configuration only (any byte is mapped to an
    // enumerator), then re-runs the PTT rule.
    void UpdateFromRecord(const ChannelRecord& record);

    // Configuration equality; the run-time state is not compared.
    bool operator==(const Channel& other) const;
    bool operator!=(const Channel& other) const { return !(*this == other); }

    bool maxHoldIdle = true;
    bool ChEnabled = false;
    AlarmEnable ChAlarmEnable = AlarmEnable::disabled;
    bool ChMaxHoldThresholdEnabled = false;
    std::string ChName;
    std::uint32_t ChFrequency = 100000000;
    ChannelBandwidth ChBandwidth = ChannelBandwidth::bw25;
    double ChAlarmForwardMin = 0.0;
    double ChAlarmForwardMax = 0.0;
    double ChAlarmVSWRMin = 1.0;
    double ChAlarmVSWRMax = 1.0;
    double ChForwardMaxHoldThreshold = 0.0;
    LineMode ChPTT = LineMode::disabled;
    std::uint8_t ChPTTSelect = 0;
    std::int32_t pttStatus = 0;
};

// Reads into a fresh channel (the legacy key ChAlarmEnabled only when
// ChAlarmEnable is missing); writes the thirteen configuration keys.
void from_json(const nlohmann::json& j, Channel& channel);
// Reads the alarm enable at `key`; a document without it whose older boolean
// `legacyKey` is true means report.
void ReadAlarmEnable(const nlohmann::json& j, AlarmEnable& value, const char* key,
                     const char* legacyKey);
void to_json(nlohmann::json& j, const Channel& channel);

}  // namespace zrx::multichannel

// The record as one line of text for the log: twelve numbers, each followed
// by a comma, then the quoted name.
std::string ChannelRecordToString(const ChannelRecord& record);

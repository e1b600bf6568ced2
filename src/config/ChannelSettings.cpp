/*
 * Handles one channel's configuration and its per-pass checks. Configuration moves between three
 * forms: the settings document (from_json and to_json), the bus record (ToChannelRecord and
 * UpdateFromRecord) and another channel (UpdateSettings). The last two re-run PTTEvent so the PTT
 * state follows new PTT settings at once. Within a measurement pass, SetMeasurement stores the
 * readings that CheckMaxHold then reads. PTTEvent depends on the global expanderPresent flag and
 * ReadLineHandler. ChannelRecordToString formats a record for the log in a fixed,
 * locale-independent form.
 */
#include "config/ChannelSettings.hpp"

#include <cmath>
#include <ctime>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "Config.hpp"
#include "Logger.hpp"

namespace zrx::multichannel {

Channel::Channel() {
    SetDefaults();
}

// Resets configuration and the max-hold and PTT run-time fields. The BaseSensor part and the alarm
// latches are left as they are.
void Channel::SetDefaults() {
    maxHoldIdle = true;
    ChEnabled = false;
    ChAlarmEnable = AlarmEnable::disabled;
    ChMaxHoldThresholdEnabled = false;
    ChName = DefaultChannelName;
    ChFrequency = 100000000;
    ChBandwidth = ChannelBandwidth::bw25;
    ChAlarmForwardMin = 0.0;
    ChAlarmForwardMax = 0.0;
    ChAlarmVSWRMin = 1.0;
    ChAlarmVSWRMax = 1.0;
    ChForwardMaxHoldThreshold = 0.0;
    ChPTT = LineMode::disabled;
    ChPTTSelect = 0;
    pttStatus = 0;
    maxHold = MaxHoldData{0.0, 0.0, 1.0, 0};
}

void Channel::SetMeasurement(double fwd, double refl, double ratio) {
    forward = fwd;
    reflected = refl;
    vswr = ratio;
}

bool Channel::CheckAlarms(int latchMode, std::uint32_t changeMask, std::uint32_t delayMs) {
    // All four run every pass, so no short-circuit.
    const bool fMin =
        CheckForwardMin(latchMode, ChAlarmEnable, changeMask, delayMs, ChAlarmForwardMin);
    const bool fMax =
        CheckForwardMax(latchMode, ChAlarmEnable, changeMask, delayMs, ChAlarmForwardMax);
    const bool vMin = CheckVswrMin(latchMode, ChAlarmEnable, changeMask, delayMs, ChAlarmVSWRMin);
    const bool vMax = CheckVswrMax(latchMode, ChAlarmEnable, changeMask, delayMs, ChAlarmVSWRMax);
    return fMin || fMax || vMin || vMax;
}

// Walk-through with threshold 10 while active. Forward 12 opens an episode: idle is cleared, the
// peak is zeroed and then set to 12 with the time. Forward 15 raises the peak. A drop to 8 returns
// true once and marks the channel idle; further low readings return false. The peak stays in
// maxHold until the next episode zeroes it.
bool Channel::CheckMaxHold() {
    if (!ChMaxHoldThresholdEnabled) return false;
    const bool above = active && forward > ChForwardMaxHoldThreshold;
    if (above) {
        if (maxHoldIdle) {
            maxHoldIdle = false;
            maxHold.forward = 0.0;
        }
        if (forward > maxHold.forward) {
            maxHold = MaxHoldData{forward, reflected, vswr,
                                  static_cast<std::int64_t>(std::time(nullptr))};
        }
        return false;
    }
    if (maxHoldIdle) return false;
    maxHoldIdle = true;
    return true;
}

// Value-initialises the four alarm latches only; configuration and the max-hold record are left
// alone.
void Channel::ResetAlarmState() {
    forwardMinAlarm = AlarmPair{};
    forwardMaxAlarm = AlarmPair{};
    vswrMinAlarm = AlarmPair{};
    vswrMaxAlarm = AlarmPair{};
}

void Channel::PTTEvent(int value) {
    if (!expanderPresent) {
        pttStatus = value;
    } else {
        if (!ChEnabled || ChPTTSelect == 0) return;
        if (!ReadLineHandler) throw std::logic_error("ReadLineHandler not registered");
        const int r = ReadLineHandler(ChPTTSelect);
        // A negative result from the handler is logged and the previous pttStatus is kept.
        if (r < 0) {
            LOG(error) << "Channel::PTTEvent(): Invalid retval = " << r;
            return;
        }
        pttStatus = r;
    }
    LOG(info) << "PTT_Status_Change:_" << pttStatus;
    LOG(info) << "PTT_Mode:_" << ChPTT;
    if (ChPTT != LineMode::disabled) {
        // If ChPTT's enumerator value is n, PTT counts as active whenever pttStatus differs from n
        // - 1. For example, with n = 2 it is active unless the status reads 1.
        SetPttActive(pttStatus != static_cast<std::int32_t>(ChPTT) - 1);
    }
}

void Channel::SetPttActive(bool value) {
    // Keeps the prior state so that an edge can be seen by comparing the two fields.
    pttActive.previous = pttActive.state;
    pttActive.state = value;
}

void Channel::UpdateSettings(const Channel& other) {
    ChEnabled = other.ChEnabled;
    ChAlarmEnable = other.ChAlarmEnable;
    ChMaxHoldThresholdEnabled = other.ChMaxHoldThresholdEnabled;
    ChName = other.ChName;
    ChFrequency = other.ChFrequency;
    ChBandwidth = other.ChBandwidth;
    ChAlarmForwardMin = other.ChAlarmForwardMin;
    ChAlarmForwardMax = other.ChAlarmForwardMax;
    ChAlarmVSWRMin = other.ChAlarmVSWRMin;
    ChAlarmVSWRMax = other.ChAlarmVSWRMax;
    ChForwardMaxHoldThreshold = other.ChForwardMaxHoldThreshold;
    ChPTT = other.ChPTT;
    ChPTTSelect = other.ChPTTSelect;
    // Re-run with the stored status so that a new ChPTT or ChPTTSelect takes effect at once. Like
    // PTTEvent, this can throw std::logic_error.
    PTTEvent(pttStatus);
}

ChannelRecord Channel::ToChannelRecord() const {
    // The field order must match the (yyyyyyuddddds) layout and the indices read in
    // UpdateFromRecord. Booleans become 0 or 1.
    return ChannelRecord{static_cast<std::uint8_t>(ChEnabled ? 1 : 0),
                         ChPTTSelect,
                         ToByte(ChPTT),
                         ToByte(ChBandwidth),
                         ToByte(ChAlarmEnable),
                         static_cast<std::uint8_t>(ChMaxHoldThresholdEnabled ? 1 : 0),
                         ChFrequency,
                         ChAlarmForwardMin,
                         ChAlarmForwardMax,
                         ChAlarmVSWRMin,
                         ChAlarmVSWRMax,
                         ChForwardMaxHoldThreshold,
                         ChName};
}

void Channel::UpdateFromRecord(const ChannelRecord& r) {
    // The indices mirror ToChannelRecord; any change to one must be made in the other. Any nonzero
    // byte counts as true.
    ChEnabled = std::get<0>(r) != 0;
    ChPTTSelect = std::get<1>(r);
    ChPTT = ToLineMode(std::get<2>(r));
    ChBandwidth = ToChannelBandwidth(std::get<3>(r));
    ChAlarmEnable = ToAlarmEnable(std::get<4>(r));
    ChMaxHoldThresholdEnabled = std::get<5>(r) != 0;
    ChFrequency = std::get<6>(r);
    ChAlarmForwardMin = std::get<7>(r);
    ChAlarmForwardMax = std::get<8>(r);
    ChAlarmVSWRMin = std::get<9>(r);
    ChAlarmVSWRMax = std::get<10>(r);
    ChForwardMaxHoldThreshold = std::get<11>(r);
    ChName = std::get<12>(r);
    PTTEvent(pttStatus);
}

bool Channel::operator==(const Channel& o) const {
    // maxHoldIdle, pttStatus and the BaseSensor state are left out, so channels that differ only
    // at run time compare equal.
    return ChEnabled == o.ChEnabled && ChAlarmEnable == o.ChAlarmEnable &&
           ChMaxHoldThresholdEnabled == o.ChMaxHoldThresholdEnabled && ChName == o.ChName &&
           ChFrequency == o.ChFrequency && ChBandwidth == o.ChBandwidth &&
           ChAlarmForwardMin == o.ChAlarmForwardMin && ChAlarmForwardMax == o.ChAlarmForwardMax &&
           ChAlarmVSWRMin == o.ChAlarmVSWRMin && ChAlarmVSWRMax == o.ChAlarmVSWRMax &&
           ChForwardMaxHoldThreshold == o.ChForwardMaxHoldThreshold && ChPTT == o.ChPTT &&
           ChPTTSelect == o.ChPTTSelect;
}

void ReadAlarmEnable(const nlohmann::json& j, AlarmEnable& value, const char* key,
                     const char* legacyKey) {
    // A result of 1 is taken as the case where `key` was missing. Only then is the legacy boolean
    // consulted, so an explicit ChAlarmEnable always wins over it.
    if (check_add_json(j, value, key, AlarmEnable::disabled) == 1) {
        bool legacy = false;
        check_add_json(j, legacy, legacyKey, false);
        if (legacy) value = AlarmEnable::report;
    }
}

void from_json(const nlohmann::json& j, Channel& channel) {
    // The channel is built fresh and then assigned whole. The target therefore also receives a new
    // channel's run-time state (max-hold flag, PTT status, BaseSensor part) in place of its own.
    Channel c;
    check_add_json(j, c.ChEnabled, "ChEnabled", false);
    ReadAlarmEnable(j, c.ChAlarmEnable, "ChAlarmEnable", "ChAlarmEnabled");
    check_add_json(j, c.ChMaxHoldThresholdEnabled, "ChMaxHoldThresholdEnabled", false);
    check_add_json(j, c.ChName, "ChName", DefaultChannelName);
    check_add_json(j, c.ChFrequency, "ChFrequency", std::uint32_t{100000000});
    check_add_json(j, c.ChBandwidth, "ChBandwidth", ChannelBandwidth::bw25);
    check_add_json(j, c.ChAlarmForwardMin, "ChAlarmForwardMin", 0.0);
    check_add_json(j, c.ChAlarmForwardMax, "ChAlarmForwardMax", 0.0);
    check_add_json(j, c.ChAlarmVSWRMin, "ChAlarmVSWRMin", 1.0);
    check_add_json(j, c.ChAlarmVSWRMax, "ChAlarmVSWRMax", 1.0);
    check_add_json(j, c.ChForwardMaxHoldThreshold, "ChForwardMaxHoldThreshold", 0.0);
    check_add_json(j, c.ChPTT, "ChPTT", LineMode::disabled);
    check_add_json(j, c.ChPTTSelect, "ChPTTSelect", std::uint8_t{0});
    channel = c;
}

void to_json(nlohmann::json& j, const Channel& c) {
    // Writes exactly the configuration keys that from_json reads; run-time state is not stored.
    j = nlohmann::json::object();
    j["ChEnabled"] = c.ChEnabled;
    j["ChAlarmEnable"] = c.ChAlarmEnable;
    j["ChMaxHoldThresholdEnabled"] = c.ChMaxHoldThresholdEnabled;
    j["ChName"] = c.ChName;
    j["ChFrequency"] = static_cast<std::uint64_t>(c.ChFrequency);
    j["ChBandwidth"] = c.ChBandwidth;
    j["ChAlarmForwardMin"] = c.ChAlarmForwardMin;
    j["ChAlarmForwardMax"] = c.ChAlarmForwardMax;
    j["ChAlarmVSWRMin"] = c.ChAlarmVSWRMin;
    j["ChAlarmVSWRMax"] = c.ChAlarmVSWRMax;
    j["ChForwardMaxHoldThreshold"] = c.ChForwardMaxHoldThreshold;
    j["ChPTT"] = c.ChPTT;
    j["ChPTTSelect"] = static_cast<std::uint64_t>(c.ChPTTSelect);
}

}  // namespace zrx::multichannel

namespace {

// "%.17g" in the classic locale whatever the process locale is.
std::string DoubleText(double d) {
    // NaN and infinity are spelled out here, with their sign, so their text does not depend on the
    // stream.
    if (std::isnan(d)) return std::signbit(d) ? "-nan" : "nan";
    if (std::isinf(d)) return std::signbit(d) ? "-inf" : "inf";
    std::ostringstream os;
    // The classic locale keeps '.' as the decimal point even when the process locale uses ','.
    // Precision 17 round-trips a double: 0.1 prints as 0.10000000000000001.
    os.imbue(std::locale::classic());
    os.precision(17);
    os << d;
    return os.str();
}

}  // namespace

// Example: {1,2,1,0,0,0,100000000,0.0,0.0,1.0,1.0,0.0,"A"} gives
// 1,2,1,0,0,0,100000000,0,0,1,1,0,"A". std::to_string promotes the byte fields, so they print as
// numbers and not as characters.
std::string ChannelRecordToString(const ChannelRecord& r) {
    std::string s;
    s += std::to_string(std::get<0>(r)) + ",";
    s += std::to_string(std::get<1>(r)) + ",";
    s += std::to_string(std::get<2>(r)) + ",";
    s += std::to_string(std::get<3>(r)) + ",";
    s += std::to_string(std::get<4>(r)) + ",";
    s += std::to_string(std::get<5>(r)) + ",";
    s += std::to_string(std::get<6>(r)) + ",";
    s += DoubleText(std::get<7>(r)) + ",";
    s += DoubleText(std::get<8>(r)) + ",";
    s += DoubleText(std::get<9>(r)) + ",";
    s += DoubleText(std::get<10>(r)) + ",";
    s += DoubleText(std::get<11>(r)) + ",";
    s += "\"" + std::get<12>(r) + "\"";
    return s;
}

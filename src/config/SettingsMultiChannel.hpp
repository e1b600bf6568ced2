#pragma once
// The whole configuration of the sensor and its settings document: one JSON
// object, written compact on one line with its keys in byte order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "IConfig.hpp"
#include "config/AlarmEnums.hpp"
#include "config/ChannelSettings.hpp"
#include "config/UserConfig.hpp"
#include "config/UserInputSettings.hpp"

namespace zrx::multichannel {

inline constexpr std::size_t kChannelCount = 16;
inline constexpr std::size_t kUserInputCount = 2;

using ChannelArray = std::array<Channel, kChannelCount>;
using UserInputArray = std::array<UserInputSettings, kUserInputCount>;

// Freshly constructed channels and inputs: the defaults of the document.
extern const ChannelArray DefaultChannels;
extern const UserInputArray DefaultUserInputs;

class SettingsMultiChannel : public IConfig {
public:
    // The defaults (SensorName "ZR20").
    SettingsMultiChannel();
    // Reads the text of `source`; anything but exactly one JSON value gives
    // the defaults.
    explicit SettingsMultiChannel(JsonFileInterface& source);
    ~SettingsMultiChannel() override = default;
    SettingsMultiChannel(const SettingsMultiChannel&) = default;
    SettingsMultiChannel& operator=(const SettingsMultiChannel&) = default;

    void SetDefaults();

    // Configuration equality (channels and inputs by their configuration).
    bool operator==(const SettingsMultiChannel& other) const;
    bool operator!=(const SettingsMultiChannel& other) const { return !(*this == other); }

    std::string SensorName;
    std::vector<zrx::commonConfig::UserAccount> Accounts;
    ::AlarmEnable AlarmEnable = ::AlarmEnable::disabled;
    ::AlarmStatus AlarmStatus = ::AlarmStatus::unlatched;
    double AlarmForwardMin = 0.0;
    double AlarmForwardMax = 0.0;
    double AlarmVSWRMin = 1.0;
    double AlarmVSWRMax = 1.0;
    double MinSignalThreshold = 0.5;
    LineMode PTT = LineMode::disabled;
    std::vector<std::string> SNMPMgrAddr;
    std::string SNMPCommunityReadOnly;
    std::string SNMPCommunityReadWrite;
    std::string SNMPCommunityTrap;
    bool SNMPTrapsEnabled = false;
    bool SNMPSetsEnabled = true;
    std::int32_t AlarmDelay = 0;
    ChannelArray Channels;
    UserInputArray UserInputs;
};

// Every key through check_add_json with the value of a missing key as its
// default (SensorName "ZR30"); the legacy AlarmEnabled only when AlarmEnable
// is missing; then LimitSettingsTexts.
void from_json(const nlohmann::json& j, SettingsMultiChannel& settings);
// Texts as the bus can carry them and lists and texts cut to their bounds
// (Limits.hpp); each change is logged.
void LimitSettingsTexts(SettingsMultiChannel& settings);
// The 19 keys, never the legacy one.
void to_json(nlohmann::json& j, const SettingsMultiChannel& settings);

// The document as written to the settings file: compact, one line, no line
// break at the end.
std::string SettingsDocumentText(const SettingsMultiChannel& settings);

// Replaces the file at `path` (used as given: the caller resolves system
// paths) atomically, readable by its owner only, since the document holds
// password hashes and SNMP communities. Throws std::runtime_error.
void WriteSettingsDocument(const std::string& path, const SettingsMultiChannel& settings);

}  // namespace zrx::multichannel

namespace zr::json_detail {

// Fixed-size arrays of the document: at least as many elements as places
// (more are ignored), each read into a fresh record. A shorter array throws
// the library's out-of-range error before any element past its end is read.
template <typename T, std::size_t N>
struct Convert<std::array<T, N>> {
    static void from(const nlohmann::json& j, std::array<T, N>& v) {
        if (!j.is_array()) throwTypeError(j, "array");
        std::array<T, N> out;
        for (std::size_t i = 0; i < N; ++i) {
            T element;
            from_json(j.at(i), element);
            out[i] = element;
        }
        v = out;
    }
};

}  // namespace zr::json_detail

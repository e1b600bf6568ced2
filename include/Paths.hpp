#pragma once
// Every absolute path of the system, in one place.
//
// On the board the paths are used as they stand. With ZR_SIM_ROOT set to a
// directory, every path is taken below that directory and the hardware layer
// drives the simulated board instead of the devices; nothing above the
// hardware layer knows the difference.

#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "TimeBits.hpp"

namespace zr::paths {

// The system's own names (as on the board).
inline constexpr const char* kCalData = "/etc/quorv/CAL_DATA";
inline constexpr const char* kSettingsFile = "/etc/quorv/settings_file.json";
inline constexpr const char* kDefaultSettingsFile = "/etc/quorv/default_settings.json";
inline constexpr const char* kNetworkFile = "/etc/systemd/network/eth0.network";
inline constexpr const char* kDefaultNetworkFile = "/etc/systemd/network/eth0.network.default";
inline constexpr const char* kLogFile = "/data/var/quorv/log/app.log";
inline constexpr const char* kILogFile = "/data/var/quorv/log/i_log.txt";
inline constexpr const char* kQLogFile = "/data/var/quorv/log/q_log.txt";
inline constexpr const char* kArtifactInfo = "/etc/mender/artifact_info";
// The SNMP agent's own configuration and persistent state (engine ID, boot
// counter); no system SNMP configuration is read.
inline constexpr const char* kAgentConfigDir = "/etc/zi20viriz";
inline constexpr const char* kAgentPersistentDir = "/var/lib/zi20viriz";

inline constexpr const char* kSynthesizerDevice = "/dev/adrf6850";
inline constexpr const char* kCaptureDevice = "/dev/ltc1407a";
inline constexpr const char* kAlarmGpioChip = "/dev/gpiochip0";
inline constexpr const char* kPttGpioChip = "/dev/gpiochip2";
inline constexpr const char* kInputDevice = "/dev/input/event0";

inline constexpr const char* kChannelSwitch = "/sys/devices/virtual/chan_switch/hmc194/channel";
inline constexpr const char* kGainDac = "/sys/bus/iio/devices/iio:device1/out_voltage0_raw";
inline constexpr const char* kTemperatureRaw = "/sys/bus/iio/devices/iio:device0/in_voltage0_raw";
inline constexpr const char* kTemperatureScale =
    "/sys/bus/iio/devices/iio:device0/in_voltage_scale";
inline constexpr const char* kRedLedBrightness = "/sys/class/leds/red/brightness";
inline constexpr const char* kBlueLedTrigger = "/sys/class/leds/blue/trigger";
inline constexpr const char* kAlarmLedTrigger = "/sys/class/leds/red_exp/trigger";

// The simulation root from ZR_SIM_ROOT, or nothing on the real board. Read on
// every call so that a test may point a process at a fresh root.
std::optional<std::string> simRoot();
inline bool simulated() { return simRoot().has_value(); }

// The path to use for a system path: unchanged on the board, below the
// simulation root otherwise.
std::string resolve(const std::string& systemPath);

// resolve() into a buffer of its own, for files opened at the measuring rate:
// no heap, and the environment is still read on every call. A result that
// does not fit PATH_MAX is empty, so that opening it fails with ENOENT.
class ResolvedPath {
public:
    explicit ResolvedPath(std::string_view systemPath);
    ResolvedPath(const ResolvedPath&) = delete;
    ResolvedPath& operator=(const ResolvedPath&) = delete;
    const char* c_str() const { return path_; }
    std::string_view view() const { return {path_, size_}; }

private:
    char path_[PATH_MAX];
    std::size_t size_ = 0;
};

}  // namespace zr::paths

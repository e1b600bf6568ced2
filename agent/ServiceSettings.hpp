#pragma once
// The service's settings as one snapshot: every Manager property the agent
// mirrors, taken from one GetAll of one service instance and applied whole
// (SensorModel::applySettings), so the agent never serves half of one
// service's settings and half of another's.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <sdbus-c++/Types.h>

#include "config/Records.hpp"

struct ServiceSettings {
    std::string model;
    std::string serial;
    std::string calDate;
    std::string appVersion;
    std::string firmwareVersion;
    std::string sensorName;
    std::uint8_t alarmEnable = 0;
    std::uint8_t alarmMode = 0;
    double forwardMin = 0.0;
    double forwardMax = 0.0;
    double vswrMin = 0.0;
    double vswrMax = 0.0;
    double minSignalThreshold = 0.0;
    std::vector<std::string> managerAddresses;
    std::string communityReadOnly;
    std::string communityReadWrite;
    std::string communityTrap;
    std::uint8_t trapsEnable = 0;
    std::uint8_t setsEnable = 0;
    std::uint32_t alarmDelay = 0;
    std::vector<ChannelRecord> channels;
};

// A read of the service that has not answered by then is given up (and
// retried by the caller): a stalled service holds no thread of ours for long.
inline constexpr std::chrono::milliseconds kSettingsReadTimeout{5000};

// The snapshot from the Manager interface's properties as GetAll gives them
// (the firmware version is not among them). Throws when one is missing or of
// another type.
ServiceSettings settingsFromProperties(const std::map<std::string, sdbus::Variant>& properties);

#pragma once
// The alarm, line and bandwidth enumerations: their JSON texts (the first row
// of each table is the fallback in both directions), their log texts and the
// conversions of bytes that arrive over D-Bus.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>

enum class AlarmEnable : std::int32_t { disabled = 0, report = 1, hca1 = 2, hca2 = 3, all = 4 };
enum class AlarmStatus : std::int32_t { latched = 0, unlatched = 1 };
enum class LineMode : std::int32_t { disabled = 0, open = 1, closed = 2 };
enum class ChannelBandwidth : std::int32_t { bw25 = 0, bw12p5 = 1, bw6p25 = 2 };

NLOHMANN_JSON_SERIALIZE_ENUM(AlarmEnable, {{AlarmEnable::disabled, "disabled"},
                                           {AlarmEnable::report, "report"},
                                           {AlarmEnable::hca1, "hca1"},
                                           {AlarmEnable::hca2, "hca2"},
                                           {AlarmEnable::all, "all"}})
NLOHMANN_JSON_SERIALIZE_ENUM(AlarmStatus, {{AlarmStatus::latched, "latched"},
                                           {AlarmStatus::unlatched, "unlatched"}})
NLOHMANN_JSON_SERIALIZE_ENUM(LineMode, {{LineMode::disabled, "disabled"},
                                        {LineMode::open, "open"},
                                        {LineMode::closed, "closed"}})
NLOHMANN_JSON_SERIALIZE_ENUM(ChannelBandwidth, {{ChannelBandwidth::bw25, "bw25"},
                                                {ChannelBandwidth::bw12p5, "bw12p5"},
                                                {ChannelBandwidth::bw6p25, "bw6p25"}})

std::ostream& operator<<(std::ostream& os, AlarmEnable v);
std::ostream& operator<<(std::ostream& os, AlarmStatus v);
std::ostream& operator<<(std::ostream& os, LineMode v);
std::ostream& operator<<(std::ostream& os, ChannelBandwidth v);

// Bytes from D-Bus: every byte yields an enumerator, so a client can never
// store a value outside the tables.
LineMode ToLineMode(const std::uint8_t& b);
AlarmStatus ToAlarmStatus(const std::uint8_t& b);
AlarmEnable ToAlarmEnable(const std::uint8_t& b);
ChannelBandwidth ToChannelBandwidth(const std::uint8_t& b);

// The numeric value that travels on D-Bus.
template <typename E>
constexpr std::uint8_t ToByte(E e) {
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(e));
}

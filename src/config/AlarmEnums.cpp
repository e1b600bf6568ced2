/*
 * Log texts and byte conversions for the alarm enumerations. writeEnum indexes a table by the
 * enumerator's integer value, and it prints a value outside the table as the type name with the
 * number, such as LineMode{7}.
 */
#include "config/AlarmEnums.hpp"

namespace {

template <typename E, std::size_t N>
std::ostream& writeEnum(std::ostream& os, E v, const char* name, const char* const (&texts)[N]) {
    const auto i = static_cast<std::int32_t>(v);
    if (i >= 0 && static_cast<std::size_t>(i) < N) return os << texts[i];
    return os << name << "{" << i << "}";
}

}  // namespace

std::ostream& operator<<(std::ostream& os, AlarmEnable v) {
    static const char* const texts[] = {"disabled", "report", "hca1", "hca2", "all"};
    return writeEnum(os, v, "AlarmEnable", texts);
}

std::ostream& operator<<(std::ostream& os, AlarmStatus v) {
    static const char* const texts[] = {"latched", "unlatched"};
    return writeEnum(os, v, "AlarmStatus", texts);
}

std::ostream& operator<<(std::ostream& os, LineMode v) {
    static const char* const texts[] = {"disabled", "open", "closed"};
    return writeEnum(os, v, "LineMode", texts);
}

std::ostream& operator<<(std::ostream& os, ChannelBandwidth v) {
    static const char* const texts[] = {"bw25", "bw12p5", "bw6p25"};
    return writeEnum(os, v, "ChannelBandwidth", texts);
}

// 0 and 1 map directly; every other byte, 200 for example, gives closed.
LineMode ToLineMode(const std::uint8_t& b) {
    return b == 0 ? LineMode::disabled : (b == 1 ? LineMode::open : LineMode::closed);
}

// Any nonzero byte gives unlatched.
AlarmStatus ToAlarmStatus(const std::uint8_t& b) {
    return b == 0 ? AlarmStatus::latched : AlarmStatus::unlatched;
}

// Bytes 5 to 255 fall back to disabled.
AlarmEnable ToAlarmEnable(const std::uint8_t& b) {
    return b <= 4 ? static_cast<AlarmEnable>(b) : AlarmEnable::disabled;
}

// Every byte from 2 upward gives bw6p25.
ChannelBandwidth ToChannelBandwidth(const std::uint8_t& b) {
    return b == 0 ? ChannelBandwidth::bw25
                  : (b == 1 ? ChannelBandwidth::bw12p5 : ChannelBandwidth::bw6p25);
}

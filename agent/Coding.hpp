#pragma once
// The agent's SNMP coding of the service's values.

#include <cstdint>
#include <string>
#include <vector>

namespace agentcoding {

// Nearest integer, halves away from zero, as a signed 32-bit number. A value
// that is not a number (a failed capture) codes as 0; beyond the Integer32
// range it is held at the nearest limit (no undefined conversion).
std::int32_t nearest(double v);
// Toward zero as unsigned (negative gives 0, NaN 0), held at the Integer32
// maximum beyond it.
std::int32_t truncated(double v);
// Toward zero as a signed 32-bit number (NaN 0, held at the limits).
std::int32_t truncatedSigned(double v);
inline std::int32_t flag(bool on) { return on ? 2 : 1; }

// Drops control bytes and surrounding blanks of a text received over SNMP.
std::string sanitizeText(const unsigned char* bytes, std::uint32_t count);
inline std::string sanitizeText(const std::string& s) {
    return sanitizeText(reinterpret_cast<const unsigned char*>(s.data()),
                        static_cast<std::uint32_t>(s.size()));
}
bool isValidUtf8(const std::string& s);

// Texts from the bus or a file are kept within what an SNMP reader expects:
// 255 bytes a text, 16 entries a list.
std::string bounded(std::string s);
std::vector<std::string> boundedList(std::vector<std::string> list);

// A max-hold time (seconds since the epoch, as the service sends it) as the
// channel table shows it: local time "YYYY-MM-DD hh:mm:ss", empty for none.
std::string maxHoldTimeText(std::uint64_t seconds);

}  // namespace agentcoding

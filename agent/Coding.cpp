#include "Coding.hpp"

#include <cctype>
#include <cmath>
#include <ctime>
#include <limits>
#include <utility>

namespace agentcoding {

namespace {
constexpr double kMin = static_cast<double>(std::numeric_limits<std::int32_t>::min());
constexpr double kMax = static_cast<double>(std::numeric_limits<std::int32_t>::max());

// v is already an integral value (or NaN/inf); clamp without an undefined cast.
std::int32_t clampSigned(double v) {
    if (std::isnan(v)) return 0;
    if (v <= kMin) return std::numeric_limits<std::int32_t>::min();
    if (v >= kMax) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}
}  // namespace

std::int32_t nearest(double v) {
    return clampSigned(std::round(v));
}

std::int32_t truncatedSigned(double v) {
    return clampSigned(std::trunc(v));
}

std::int32_t truncated(double v) {
    // Toward zero as an unsigned number, so a negative value gives 0; beyond
    // what the Integer32 object holds it is held at the limit rather than
    // wrapped to a negative number.
    if (std::isnan(v) || v <= 0.0) return 0;
    return clampSigned(std::trunc(v));
}

std::string sanitizeText(const unsigned char* bytes, std::uint32_t count) {
    std::string out;
    if (bytes == nullptr) return out;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char c = bytes[i];
        if (c < 0x20 || c == 0x7F) continue;
        if (out.empty() && std::isspace(c)) continue;
        out.push_back(static_cast<char>(c));
    }
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    return out;
}

bool isValidUtf8(const std::string& s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string bounded(std::string s) {
    constexpr std::size_t kMaxText = 255;
    if (s.size() > kMaxText) s.resize(kMaxText);
    return s;
}

std::vector<std::string> boundedList(std::vector<std::string> list) {
    constexpr std::size_t kMaxEntries = 16;
    if (list.size() > kMaxEntries) list.resize(kMaxEntries);
    for (auto& s : list) s = bounded(std::move(s));
    return list;
}

std::string maxHoldTimeText(std::uint64_t seconds) {
    // The service sends its 64-bit time with the sign of the time it holds:
    // zero and times before the epoch show as no time.
    const auto t = static_cast<std::int64_t>(seconds);
    if (t < 1) return {};
    if constexpr (sizeof(std::time_t) < sizeof(t)) {
        if (t > std::numeric_limits<std::time_t>::max()) return {};
    }
    const std::time_t when = static_cast<std::time_t>(t);
    std::tm local{};
    char buffer[64];
    if (::localtime_r(&when, &local) == nullptr ||
        std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local) == 0) {
        return {};
    }
    return buffer;
}

}  // namespace agentcoding

#include "rf/CaptureDump.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Logger.hpp"
#include "rf/CaptureDumpFailures.hpp"
#include "rf/CaptureDumpWriter.hpp"

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Integral values within this bound print as "<digits>.000000".
constexpr double kIntegralBound = 4294967296.0;

std::size_t formatIntegral(double value, char* out) {
    char* p = out;
    std::uint32_t n;
    if (value < 0) {
        *p++ = '-';
        n = static_cast<std::uint32_t>(-value);
    } else {
        n = static_cast<std::uint32_t>(value);
    }
    char digits[10];
    char* end = digits + sizeof digits;
    char* d = end;
    while (n >= 100) {
        const std::uint32_t pair = (n % 100) * 2;
        n /= 100;
        *--d = kDigitPairs[pair + 1];
        *--d = kDigitPairs[pair];
    }
    if (n >= 10) {
        *--d = kDigitPairs[n * 2 + 1];
        *--d = kDigitPairs[n * 2];
    } else {
        *--d = static_cast<char>('0' + n);
    }
    const std::size_t len = static_cast<std::size_t>(end - d);
    std::memcpy(p, d, len);
    p += len;
    std::memcpy(p, ".000000", 7);
    return static_cast<std::size_t>(p + 7 - out);
}

capture_dump::FailureMemory& failures() {
    static capture_dump::FailureMemory memory;
    return memory;
}

// The ADC's range, |n| < 10000: four digits built at once and the leading
// zeros dropped, with no branch on the length. Returns at most 12 characters
// but stores up to 13 bytes.
inline std::size_t formatSmall(int n, char* out) {
    *out = '-';
    const unsigned negative = n < 0;
    char* p = out + negative;
    const unsigned u = static_cast<unsigned>(negative ? -n : n);
    const unsigned hi = u / 100 * 2, lo = u % 100 * 2;
    const unsigned length = 1u + (u >= 10) + (u >= 100) + (u >= 1000);
    // First character in the lowest byte; the shift drops the leading zeros.
    // Stored byte by byte (merged into one store by the compiler): a copy out
    // of a small array here would stall on store forwarding.
    const std::uint32_t word =
        (static_cast<std::uint32_t>(static_cast<unsigned char>(kDigitPairs[hi])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(kDigitPairs[hi + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(kDigitPairs[lo])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(kDigitPairs[lo + 1])) << 24) >>
        (8 * (4 - length));
    p[0] = static_cast<char>(word);
    p[1] = static_cast<char>(word >> 8);
    p[2] = static_cast<char>(word >> 16);
    p[3] = static_cast<char>(word >> 24);
    p += length;
    std::memcpy(p, ".000000", 8);
    return static_cast<std::size_t>(p + 7 - out);
}

// The text of every value of the converter's 14-bit range, made when the
// program is compiled: a sample's text is one 16-byte copy, with no digit
// arithmetic. Only the table's pages that the samples reach are ever read in.
struct TabledText {
    char text[15];  // "-8192.000000" at the longest, the rest zero
    std::uint8_t length;
};
static_assert(sizeof(TabledText) == 16);

constexpr int kFirstTabled = -8192;
constexpr int kTabled = 16384;

struct SampleTexts {
    TabledText entries[kTabled];
};

constexpr SampleTexts makeSampleTexts() {
    SampleTexts t{};
    for (int k = 0; k < kTabled; ++k) {
        const int n = kFirstTabled + k;
        TabledText& e = t.entries[k];
        int at = 0;
        if (n < 0) e.text[at++] = '-';
        const int u = n < 0 ? -n : n;
        char digits[5] = {};
        int count = 0;
        int rest = u;
        do {
            digits[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest > 0);
        while (count > 0) e.text[at++] = digits[--count];
        const char fraction[] = ".000000";
        for (int f = 0; f < 7; ++f) e.text[at++] = fraction[f];
        e.length = static_cast<std::uint8_t>(at);
    }
    return t;
}

constexpr SampleTexts kSampleTexts = makeSampleTexts();

// "%f" of one value; every sample of the converter takes the first branch.
inline std::size_t formatFixed6(double value, char* out) {
    if (value > -10000.0 && value < 10000.0) {
        const int n = static_cast<int>(value);
        if (n == value && (n != 0 || !std::signbit(value))) return formatSmall(n, out);
    }
    // -0.0 prints as "-0.000000": leave it to snprintf with the other
    // non-integral cases.
    if (value > -kIntegralBound && value < kIntegralBound && value == std::trunc(value) &&
        !(value == 0.0 && std::signbit(value)))
        return formatIntegral(value, out);
    const int n = std::snprintf(out, kMaxFormattedDouble, "%f", value);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace

namespace capture_dump {
namespace {

void say(const std::string& path, const Record& record) {
    if (record.kind != Record::nothing) LOG(error) << recordText(path, record);
}

bool decide(const std::string& path, const Failure& failure) {
    const auto decision = failures().failed(path, failure, FailureMemory::Clock::now());
    say(decision.forgottenPath, decision.forgotten);
    say(path, decision.record);
    return false;
}

}  // namespace

bool failed(const std::string& path, Failure::Call call, int err) {
    return decide(path, Failure{call, err});
}

bool refused(const std::string& path, mode_t mode) {
    // Told apart by the type of what stands there: a FIFO that gives way to
    // a block device is another kind of failure.
    return decide(path, Failure{Failure::refusal, static_cast<int>(mode & S_IFMT)});
}

void succeeded(const std::string& path) {
    // No clock while nothing failed: the usual capture pays one load.
    if (!failures().remembersAny()) return;
    say(path, failures().succeeded(path, FailureMemory::Clock::now()));
}

}  // namespace capture_dump

std::size_t FormatFixed6(double value, char* out) {
    return formatFixed6(value, out);
}

bool WriteCaptureDump(const std::string& path, const double* values, std::size_t count) {
    return capture_dump::write<kMaxFormattedDouble>(
        path, values, count, [](double v, char* out) { return formatFixed6(v, out); });
}

bool WriteCaptureDump(const std::string& path, const std::int16_t* samples, std::size_t count) {
    // "-32768.000000" is the longest; the converter's range takes the table.
    return capture_dump::write<16>(path, samples, count, [](std::int16_t v, char* out) {
        if (v >= kFirstTabled && v < kFirstTabled + kTabled) {
            const TabledText& text = kSampleTexts.entries[v - kFirstTabled];
            std::memcpy(out, &text, sizeof text);
            return static_cast<std::size_t>(text.length);
        }
        return formatIntegral(v, out);
    });
}

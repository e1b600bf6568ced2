// The agent's value codings and the text clean-up, where a running agent
// cannot reach every case (non-numbers, limits, control bytes).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Coding.hpp"

namespace {

using namespace agentcoding;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

struct NumberCase {
    double in;
    std::int32_t nearest;
    std::int32_t truncated;
    std::int32_t truncatedSigned;
};

TEST(AgentCoding, NumbersNeverConvertUndefined) {
    const NumberCase cases[] = {
        {123.4, 123, 123, 123},
        {0.5, 1, 0, 0},            // halves go away from zero
        {-0.5, -1, 0, 0},          // negative truncates to 0 unsigned
        {3.5, 4, 3, 3},            // 0.35 x 10 at start-up and on a change
        {-2.7, -3, 0, -2},
        {kNaN, 0, 0, 0},           // a failed capture
        {kInf, kMax, kMax, kMax},  // held at the limit, never wrapped negative
        {-kInf, kMin, 0, kMin},
        {3e9, kMax, kMax, kMax},
        {5e9, kMax, kMax, kMax},
        {-3e9, kMin, 0, kMin},
        {2147483647.4, kMax, kMax, kMax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(nearest(c.in), c.nearest);
        EXPECT_EQ(truncated(c.in), c.truncated);
        EXPECT_EQ(truncatedSigned(c.in), c.truncatedSigned);
    }
    EXPECT_EQ(flag(true), 2);
    EXPECT_EQ(flag(false), 1);
}

TEST(AgentCoding, SanitizeTextDropsControlsAndOuterBlanks) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"  Site A  ", "Site A"},
        {"a\tb", "ab"},                        // a tab is a control byte
        {"\x01\x7f x \x1f", "x"},
        {"   ", ""},
        {std::string("a\0b", 3), "ab"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // bytes from 0x80 stay
        {"in  between", "in  between"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(sanitizeText(c.in), c.out);
    }
    EXPECT_EQ(sanitizeText(nullptr, 5), "");
}

TEST(AgentCoding, Utf8Validation) {
    EXPECT_TRUE(isValidUtf8("plain"));
    EXPECT_TRUE(isValidUtf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
    EXPECT_FALSE(isValidUtf8("\xff"));
    EXPECT_FALSE(isValidUtf8("\xc3"));              // cut short
    EXPECT_FALSE(isValidUtf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(isValidUtf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
}

}  // namespace

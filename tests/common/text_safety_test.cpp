// The text helpers for the bus and the log, on the sequences that matter.

#include <gtest/gtest.h>

#include "TextSafety.hpp"

namespace zr::text {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

struct SafeCase {
    const char* name;
    std::string in;
    std::string out;
};

class DbusSafeTest : public ::testing::TestWithParam<SafeCase> {};

TEST_P(DbusSafeTest, ReplacesWhatTheBusRefuses) {
    const auto& c = GetParam();
    EXPECT_EQ(dbusSafe(c.in), c.out);
    EXPECT_EQ(isDbusSafe(c.in), c.in == c.out);
    EXPECT_TRUE(isDbusSafe(dbusSafe(c.in)));
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, DbusSafeTest,
    ::testing::Values(SafeCase{"Ascii", "Mast 7", "Mast 7"},
                      SafeCase{"MultiByte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xA1",
                               "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xA1"},
                      SafeCase{"ControlsStay", "a\nb\tc\x1b", "a\nb\tc\x1b"},
                      SafeCase{"Nul", std::string("a\0b", 3), "a" + kFFFD + "b"},
                      SafeCase{"LoneContinuation", "a\x80z", "a" + kFFFD + "z"},
                      SafeCase{"TruncatedSequence", "a\xE2\x82", "a" + kFFFD + kFFFD},
                      SafeCase{"Overlong", "\xC0\xAF", kFFFD + kFFFD},
                      SafeCase{"Surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
                      SafeCase{"BeyondUnicode", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
                      SafeCase{"NonCharacterFDD0", "\xEF\xB7\x90", kFFFD},
                      SafeCase{"NonCharacterFDEF", "\xEF\xB7\xAF", kFFFD},
                      SafeCase{"JustBelowFDD0", "\xEF\xB7\x8F", "\xEF\xB7\x8F"},
                      SafeCase{"NonCharacterFFFE", "x\xEF\xBF\xBE", "x" + kFFFD},
                      SafeCase{"NonCharacterFFFF", "\xEF\xBF\xBF", kFFFD},
                      SafeCase{"NonCharacter10FFFF", "\xF4\x8F\xBF\xBF", kFFFD},
                      SafeCase{"NonCharacter1FFFE", "\xF0\x9F\xBF\xBE", kFFFD}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CutUtf8, NeverSplitsACharacter) {
    EXPECT_EQ(cutUtf8("abcdef", 3), "abc");
    EXPECT_EQ(cutUtf8("abc", 3), "abc");
    EXPECT_EQ(cutUtf8("", 0), "");
    EXPECT_EQ(cutUtf8("a\xC3\xA9", 2), "a");
    EXPECT_EQ(cutUtf8("a\xF0\x9F\x93\xA1z", 4), "a");
    EXPECT_EQ(cutUtf8("a\xF0\x9F\x93\xA1z", 5), "a\xF0\x9F\x93\xA1");
}

TEST(ForLog, EscapesEveryControlCharacterAndTheBackslash) {
    EXPECT_EQ(forLog("plain text \xC3\xA9"), "plain text \xC3\xA9");
    EXPECT_EQ(forLog("a\nb\rc\td"), "a\\nb\\rc\\td");
    EXPECT_EQ(forLog("\x1b[2J\x7f"), "\\x1B[2J\\x7F");
    EXPECT_EQ(forLog(std::string("\0", 1)), "\\x00");
    EXPECT_EQ(forLog("a\\nb"), "a\\\\nb") << "a literal backslash-n is not a line break";
    EXPECT_EQ(forLog("\xC2\x9B"
                     "1m\xC2\x85"),
              "\\u009B1m\\u0085");
    EXPECT_EQ(forLog("\xC2\xA0"), "\xC2\xA0") << "no-break space is no control";
}

// A binary file's bytes (as a parser's message may quote them) leave the log
// valid UTF-8: every byte outside a well-formed sequence is escaped on its
// own, and the good text around it is kept.
TEST(ForLog, EscapesEachByteThatIsNoUtf8) {
    struct Case {
        const char* text;
        const char* logged;
    };
    const Case cases[] = {
        {"a\xFF-", "a\\xFF-"},                         // a byte no UTF-8 text has
        {"\xC3(", "\\xC3("},                           // lead without continuation
        {"\xE2\x82", "\\xE2\\x82"},                    // cut short at the end
        {"\x80\xBF", "\\x80\\xBF"},                    // lone continuations
        {"\xC0\xAF", "\\xC0\\xAF"},                    // overlong '/'
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
        {"\xE2\x82\xAC\xFE\xF0\x9F\x93\xA1",           // between good characters
         "\xE2\x82\xAC\\xFE\xF0\x9F\x93\xA1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(forLog(c.text), c.logged) << c.logged;
        EXPECT_TRUE(isDbusSafe(forLog(c.text))) << c.logged;
    }
}

}  // namespace
}  // namespace zr::text

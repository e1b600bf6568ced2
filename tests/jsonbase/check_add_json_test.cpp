/*
 * Table tests for check_add_json, which reads the member "Key" into a value and returns 0 when
 * read, 1 when the key is absent and 2 when the member's type is wrong. runTable builds a
 * one-member document for each row and presets the value to a sentinel. It then checks the result,
 * the value, the captured log records and standard error. On result 1 the value becomes the
 * default with a "Key:default_val" warning. On result 2 the value also becomes the default, the
 * library's exception text goes to standard error, and an error record holds the same text.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IConfig.hpp"
#include "config/AlarmEnums.hpp"
#include "support/LogCapture.hpp"

namespace {

using boost::log::trivial::severity_level;
using zr::test::LogCapture;

// One row: the member stored under "Key" (nullptr: the key is missing), the
// expected result and value, and for result 2 the library's error text.
template <typename T>
struct Case {
    // Raw JSON text placed after "Key": in the document, so "7" gives {"Key":7}; nullptr gives
    // {"Other":1} instead.
    const char* member;
    int result;
    T value;
    // Only compared when result is 2.
    std::string error = {};
};

template <typename T>
void runTable(const std::vector<Case<T>>& cases, const T& def, const T& sentinel) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member ? c.member : "(missing)");
        const auto doc = nlohmann::json::parse(c.member ? std::string("{\"Key\":") + c.member + "}"
                                                        : std::string("{\"Other\":1}"));
        // The sentinel differs from the default in most tables, so a row expecting the default
        // shows that the function wrote it rather than leaving the value untouched.
        T v = sentinel;
        // Log and standard-error capture are opened per row so that one row's records never count
        // towards the next.
        LogCapture log;
        testing::internal::CaptureStderr();
        const int result = check_add_json(doc, v, "Key", def);
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(result, c.result);
        EXPECT_EQ(v, c.value);
        const auto records = log.records();
        switch (c.result) {
            case 0:
                EXPECT_TRUE(records.empty());
                EXPECT_EQ(err, "");
                break;
            case 1:
                ASSERT_EQ(records.size(), 1u);
                EXPECT_EQ(records[0].severity, severity_level::warning);
                EXPECT_EQ(records[0].message, "Key:default_val");
                EXPECT_EQ(records[0].function, "check_add_json");
                EXPECT_EQ(err, "");
                break;
            case 2:
                // The library's own text, on a line of its own.
                EXPECT_EQ(err, c.error + "\n");
                ASSERT_EQ(records.size(), 1u);
                EXPECT_EQ(records[0].severity, severity_level::error);
                EXPECT_EQ(records[0].message, "Key:" + c.error);
                EXPECT_EQ(records[0].function, "check_add_json");
                break;
        }
    }
}

// Builds the prefix of nlohmann::json's type_error 302 message, followed by the expected and
// actual type names.
std::string typeError(const std::string& text) {
    return "[json.exception.type_error.302] type must be " + text;
}

TEST(CheckAddJson, Bool) {
    // Only JSON true and false are read; the number 1 and the string "false" are type errors, and
    // the value ends as the default true.
    runTable<bool>({{"false", 0, false},
                    {"true", 0, true},
                    {nullptr, 1, true},
                    {"1", 2, true, typeError("boolean, but is number")},
                    {"\"false\"", 2, true, typeError("boolean, but is string")},
                    {"null", 2, true, typeError("boolean, but is null")}},
                   true, false);
}

TEST(CheckAddJson, String) {
    // An empty JSON string is a value read with result 0, not a missing key.
    runTable<std::string>({{"\"ZR 20\"", 0, "ZR 20"},
                           {"\"\"", 0, ""},
                           {nullptr, 1, "def"},
                           {"5", 2, "def", typeError("string, but is number")},
                           {"null", 2, "def", typeError("string, but is null")},
                           {"[\"a\"]", 2, "def", typeError("string, but is array")},
                           {"{}", 2, "def", typeError("string, but is object")},
                           {"true", 2, "def", typeError("string, but is boolean")}},
                          "def", "sentinel");
}

// Floats convert by truncating toward zero (2.9 gives 2, -2.9 gives -2), and booleans give 1 or 0.
// 4294967297 is 2^32 + 1, so keeping its low 32 bits leaves 1.
TEST(CheckAddJson, Int) {
    runTable<int>(
        {{"7", 0, 7},
         {"-3", 0, -3},
         {"2.9", 0, 2},
         {"-2.9", 0, -2},
         {"true", 0, 1},
         {"false", 0, 0},
         {"4294967297", 0, 1},  // no range test: reduced to 32 bits
         {nullptr, 1, 42},
         {"\"5\"", 2, 42, typeError("number, but is string")},
         {"null", 2, 42, typeError("number, but is null")},
         {"[1]", 2, 42, typeError("number, but is array")},
         // A float beyond every integer has no truncated value.
         {"1e300", 2, 42, "[json.exception.out_of_range.406] number out of range: 1e+300"},
         {"-1e19", 2, 42, "[json.exception.out_of_range.406] number out of range: -1e+19"}},
        42, -1);
}

TEST(CheckAddJson, UnsignedChar) {
    using U8 = unsigned char;
    // The conversion wraps modulo 256: 258 gives 2, -1 gives 255, and 258.7 truncates to 258 and
    // then wraps to 2.
    runTable<U8>({{"200", 0, 200},
                  {"258", 0, 2},
                  {"-1", 0, 255},
                  {"3.7", 0, 3},
                  {"258.7", 0, 2},
                  {"true", 0, 1},
                  {nullptr, 1, 9},
                  {"\"1\"", 2, 9, typeError("number, but is string")},
                  {"{}", 2, 9, typeError("number, but is object")},
                  {"1e300", 2, 9, "[json.exception.out_of_range.406] number out of range: 1e+300"}},
                 9, 77);
}

// Integers widen to double, but booleans are type errors here, unlike with the integer types.
// 18446744073709551615 is 2^64 - 1 and is compared with the double nearest to it.
TEST(CheckAddJson, Double) {
    runTable<double>({{"1.25", 0, 1.25},
                      {"3", 0, 3.0},
                      {"-7", 0, -7.0},
                      {"18446744073709551615", 0, 18446744073709551615.0},
                      {nullptr, 1, 0.5},
                      {"true", 2, 0.5, typeError("number, but is boolean")},
                      {"\"1.5\"", 2, 0.5, typeError("number, but is string")},
                      {"null", 2, 0.5, typeError("number, but is null")}},
                     0.5, -99.0);
}

TEST(CheckAddJson, VectorOfDouble) {
    using V = std::vector<double>;
    const V def{1.0, 2.0};
    // An empty array is read as an empty vector with result 0; only a missing key or a wrong type
    // brings back the default {1.0, 2.0}.
    runTable<V>({{"[1, 2.5, -3]", 0, V{1.0, 2.5, -3.0}},
                 {"[]", 0, V{}},
                 {"[0,1,2,3,4,5,6,7,8,9,10]", 0, V{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                 {nullptr, 1, def},
                 // A bad element discards the elements already converted.
                 {"[5, true]", 2, def, typeError("number, but is boolean")},
                 {"[5, \"6\"]", 2, def, typeError("number, but is string")},
                 {"\"1,2\"", 2, def, typeError("array, but is string")},
                 {"null", 2, def, typeError("array, but is null")},
                 {"{\"0\":1}", 2, def, typeError("array, but is object")}},
                def, V{-1.0});
}

TEST(CheckAddJson, VectorOfString) {
    using V = std::vector<std::string>;
    const V def{"10.0.0.1"};
    // A bare string is not wrapped into a one-element vector; it is a type error.
    runTable<V>({{"[\"a\", \"b\"]", 0, V{"a", "b"}},
                 {"[]", 0, V{}},
                 {nullptr, 1, def},
                 {"[\"a\", 1]", 2, def, typeError("string, but is number")},
                 {"\"a\"", 2, def, typeError("array, but is string")}},
                def, V{"sentinel"});
}

// Enumerations read through their text table: anything outside it is the
// first row, reported as read and not logged.
TEST(CheckAddJson, Enumerations) {
    // Matching is case-sensitive, so "HCA1" and "All" fall back to disabled. Non-string members (a
    // number, null, an array) also fall back with result 0, where the plain types would report 2.
    runTable<AlarmEnable>({{"\"all\"", 0, AlarmEnable::all},
                           {"\"hca1\"", 0, AlarmEnable::hca1},
                           {"\"HCA1\"", 0, AlarmEnable::disabled},
                           {"\"All\"", 0, AlarmEnable::disabled},
                           {"2", 0, AlarmEnable::disabled},
                           {"null", 0, AlarmEnable::disabled},
                           {"[\"all\"]", 0, AlarmEnable::disabled},
                           {nullptr, 1, AlarmEnable::report}},
                          AlarmEnable::report, AlarmEnable::hca2);
    runTable<LineMode>({{"\"closed\"", 0, LineMode::closed},
                        {"\"Open\"", 0, LineMode::disabled},
                        {nullptr, 1, LineMode::open}},
                       LineMode::open, LineMode::closed);
    // "1" is no text in the table, so it gives latched, the first row. The sentinel and default
    // are both unlatched here, so the missing-key row cannot tell a written default from an
    // untouched value.
    runTable<AlarmStatus>({{"\"unlatched\"", 0, AlarmStatus::unlatched},
                           {"1", 0, AlarmStatus::latched},
                           {nullptr, 1, AlarmStatus::unlatched}},
                          AlarmStatus::unlatched, AlarmStatus::unlatched);
    // "bw12.5" is not the table's spelling, so it falls back to bw25, the first row, rather than
    // the default bw12p5.
    runTable<ChannelBandwidth>({{"\"bw6p25\"", 0, ChannelBandwidth::bw6p25},
                                {"\"bw12.5\"", 0, ChannelBandwidth::bw25},
                                {nullptr, 1, ChannelBandwidth::bw12p5}},
                               ChannelBandwidth::bw12p5, ChannelBandwidth::bw6p25);
}

TEST(CheckAddJson, DocumentThatIsNoObjectGivesEveryDefault) {
    // None of these documents is an object holding the keys; "alarmdelay" also shows that the key
    // is matched case-sensitively. Each call returns 1, sets its default and logs its own warning,
    // in call order.
    for (const char* text : {"[1, 2]", "null", "5", "\"AlarmDelay\"", "{\"alarmdelay\": 3}"}) {
        SCOPED_TRACE(text);
        const auto doc = nlohmann::json::parse(text);
        LogCapture log;
        int delay = -1;
        std::string name = "x";
        EXPECT_EQ(check_add_json(doc, delay, "AlarmDelay", 10), 1);
        EXPECT_EQ(check_add_json(doc, name, "SensorName", std::string("ZR30")), 1);
        EXPECT_EQ(delay, 10);
        EXPECT_EQ(name, "ZR30");
        const auto records = log.records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].message, "AlarmDelay:default_val");
        EXPECT_EQ(records[1].message, "SensorName:default_val");
    }
}

}  // namespace

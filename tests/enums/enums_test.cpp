/*
 * Checks four alarm configuration enums across their conversions: JSON, stream text and a single
 * byte. Known values must round-trip through JSON and print their own name. Unreadable JSON and
 * enumerators outside the tables both fall back to the first row. Every byte value yields some
 * enumerator.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "config/AlarmEnums.hpp"

namespace {

// Renders an enumerator through its stream operator, the third conversion each row must agree
// with.
template <typename E>
std::string text(E e) {
    std::ostringstream os;
    os << e;
    return os.str();
}

template <typename E>
void expectRoundTrip(std::initializer_list<std::pair<E, const char*>> rows) {
    // For each row, writing must give the JSON string, reading that JSON must give the enumerator
    // back, and streaming must give the same text; SCOPED_TRACE names the failing row.
    for (const auto& [e, name] : rows) {
        SCOPED_TRACE(name);
        const nlohmann::json j = e;
        EXPECT_EQ(j, nlohmann::json(name));
        EXPECT_EQ(j.get<E>(), e);
        EXPECT_EQ(text(e), name);
    }
}

}  // namespace

TEST(Enums, EveryRowWritesItsTextAndReadsBack) {
    expectRoundTrip<AlarmEnable>({{AlarmEnable::disabled, "disabled"},
                                  {AlarmEnable::report, "report"},
                                  {AlarmEnable::hca1, "hca1"},
                                  {AlarmEnable::hca2, "hca2"},
                                  {AlarmEnable::all, "all"}});
    expectRoundTrip<AlarmStatus>(
        {{AlarmStatus::latched, "latched"}, {AlarmStatus::unlatched, "unlatched"}});
    expectRoundTrip<LineMode>(
        {{LineMode::disabled, "disabled"}, {LineMode::open, "open"}, {LineMode::closed, "closed"}});
    expectRoundTrip<ChannelBandwidth>({{ChannelBandwidth::bw25, "bw25"},
                                       {ChannelBandwidth::bw12p5, "bw12p5"},
                                       {ChannelBandwidth::bw6p25, "bw6p25"}});
}

TEST(Enums, UnknownJsonValuesReadAsTheFirstRow) {
    // Names match case-sensitively, so "All" is not "all", and numbers, null, arrays and objects
    // are not enumerators. Each of these reads as the enum's first row instead of throwing.
    for (const auto& j : {nlohmann::json("All"), nlohmann::json(4), nlohmann::json(nullptr),
                          nlohmann::json::array(), nlohmann::json::object()}) {
        SCOPED_TRACE(j.dump());
        EXPECT_EQ(j.get<AlarmEnable>(), AlarmEnable::disabled);
        EXPECT_EQ(j.get<AlarmStatus>(), AlarmStatus::latched);
        EXPECT_EQ(j.get<LineMode>(), LineMode::disabled);
        EXPECT_EQ(j.get<ChannelBandwidth>(), ChannelBandwidth::bw25);
    }
}

TEST(Enums, ValuesOutsideTheTablesWriteTheFirstRowAndTheirNumber) {
    // A cast value past the table, such as ChannelBandwidth 5 with three rows, still writes the
    // first row's JSON name. The stream text keeps the raw number, including a negative one.
    EXPECT_EQ(nlohmann::json(static_cast<ChannelBandwidth>(5)), nlohmann::json("bw25"));
    EXPECT_EQ(nlohmann::json(static_cast<AlarmEnable>(9)), nlohmann::json("disabled"));
    EXPECT_EQ(text(static_cast<ChannelBandwidth>(5)), "ChannelBandwidth{5}");
    EXPECT_EQ(text(static_cast<LineMode>(7)), "LineMode{7}");
    EXPECT_EQ(text(static_cast<AlarmStatus>(-1)), "AlarmStatus{-1}");
    EXPECT_EQ(text(static_cast<AlarmEnable>(5)), "AlarmEnable{5}");
}

TEST(Enums, EveryDbusByteYieldsAnEnumerator) {
    struct Row {
        std::uint8_t byte;
        LineMode line;
        AlarmStatus status;
        AlarmEnable enable;
        ChannelBandwidth bandwidth;
    };
    // Bytes past the table fall back differently per enum. LineMode puts every byte from 2 up at
    // closed, and AlarmStatus is latched only for 0. ChannelBandwidth puts 2 and up at bw6p25, but
    // AlarmEnable maps only 0 to 4 and reads 5 and up as disabled.
    const Row rows[] = {
        {0, LineMode::disabled, AlarmStatus::latched, AlarmEnable::disabled,
         ChannelBandwidth::bw25},
        {1, LineMode::open, AlarmStatus::unlatched, AlarmEnable::report, ChannelBandwidth::bw12p5},
        {2, LineMode::closed, AlarmStatus::unlatched, AlarmEnable::hca1, ChannelBandwidth::bw6p25},
        {3, LineMode::closed, AlarmStatus::unlatched, AlarmEnable::hca2, ChannelBandwidth::bw6p25},
        {4, LineMode::closed, AlarmStatus::unlatched, AlarmEnable::all, ChannelBandwidth::bw6p25},
        {5, LineMode::closed, AlarmStatus::unlatched, AlarmEnable::disabled,
         ChannelBandwidth::bw6p25},
        {200, LineMode::closed, AlarmStatus::unlatched, AlarmEnable::disabled,
         ChannelBandwidth::bw6p25},
        {255, LineMode::closed, AlarmStatus::unlatched, AlarmEnable::disabled,
         ChannelBandwidth::bw6p25},
    };
    for (const auto& r : rows) {
        // The byte is cast so the trace prints a number, not a character.
        SCOPED_TRACE(static_cast<int>(r.byte));
        EXPECT_EQ(ToLineMode(r.byte), r.line);
        EXPECT_EQ(ToAlarmStatus(r.byte), r.status);
        EXPECT_EQ(ToAlarmEnable(r.byte), r.enable);
        EXPECT_EQ(ToChannelBandwidth(r.byte), r.bandwidth);
    }
    // ToByte returns the enumerator's table position, so all is 4 and bw6p25 is 2.
    EXPECT_EQ(ToByte(AlarmEnable::all), 4);
    EXPECT_EQ(ToByte(ChannelBandwidth::bw6p25), 2);
}

// The rows shown for the service's channel records, and the records a set
// request writes back: only what the request names may change in the service.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ChannelCoding.hpp"
#include "SetPlan.hpp"
#include "DigChanTbl.hpp"
#include "TargetIpTbl.hpp"

using namespace channelcoding;
using agentset::channelRecordsFor;

namespace {

ChannelRecord record(bool enabled, const std::string& name, std::uint32_t hz = 150000000) {
    return ChannelRecord{std::uint8_t(enabled ? 1 : 0), std::uint8_t{3}, std::uint8_t{1},
                         std::uint8_t{2}, std::uint8_t{1}, std::uint8_t{1}, hz, 1.5, 12.39,
                         1.1, 2.3, 7.25, name};
}

std::vector<ChannelRecord> slots(std::vector<ChannelRecord> head) {
    while (head.size() < kSlots) head.push_back(zeroRecord());
    return head;
}

agentset::SetPlan columns(std::map<std::size_t, std::map<unsigned, ScalarValue>> cells) {
    agentset::SetPlan plan;
    plan.columns = std::move(cells);
    return plan;
}

}  // namespace

TEST(ChannelRows, ShowTheLeadingRunOfEnabledRecords) {
    EXPECT_EQ(leadingRun(slots({record(true, "a"), record(true, "b"), record(false, "c"),
                                record(true, "d")})),
              2u);
    std::vector<ChannelRecord> seventeen(17, record(true, "x"));
    EXPECT_EQ(leadingRun(seventeen), 16u);
    EXPECT_EQ(leadingRun({}), 0u);
}

TEST(ChannelRows, CodeEveryColumnOfARecord) {
    const DigChanTblRow row = rowFromRecord(record(true, "Mast A"), 4);
    EXPECT_EQ(row.index, 4u);
    EXPECT_EQ(row.name, "Mast A");
    EXPECT_EQ(row.column(3), 2);     // report
    EXPECT_EQ(row.column(4), 2);     // max hold on
    EXPECT_EQ(row.column(5), 72);    // 7.25 -> 72 (toward zero)
    EXPECT_EQ(row.column(6), 110);   // 1.1 * 100 is not quite 110 in binary
    EXPECT_EQ(row.column(8), 230);   // nor is 2.3 * 100 quite 230
    EXPECT_EQ(row.column(10), 15);
    EXPECT_EQ(row.column(12), 123);  // 12.39 -> 123
    EXPECT_EQ(row.column(14), 150000000);
    EXPECT_EQ(row.column(15), 3);    // bw6p25
    EXPECT_EQ(row.column(16), 2);    // open
    EXPECT_EQ(row.column(17), 3);
    // Readings keep the new-row defaults.
    EXPECT_EQ(row.column(7), 1);
    EXPECT_EQ(row.column(19), 0);
    EXPECT_EQ(row.column(24), 100);
    EXPECT_EQ(row.maxHoldTime, "");
}

TEST(ChannelRows, OddRecordValuesCodeSafely) {
    struct Case {
        std::uint8_t alarm, bandwidth, ptt;
        double forwardMax;
        std::int32_t col3, col15, col16, col12;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : {Case{2, 5, 7, -3.0, 1, 1, 1, -30},            // hca1, out of coding
                          Case{4, 0, 0, nan, 1, 1, 1, 0},                // all; NaN codes as 0
                          Case{0, 1, 2, inf, 1, 2, 3, INT32_MAX},        // held at the limit
                          Case{1, 2, 1, -inf, 2, 3, 2, INT32_MIN}}) {
        ChannelRecord r = record(true, "x");
        r.get<4>() = c.alarm;
        r.get<3>() = c.bandwidth;
        r.get<2>() = c.ptt;
        r.get<8>() = c.forwardMax;
        const DigChanTblRow row = rowFromRecord(r, 1);
        EXPECT_EQ(row.column(3), c.col3) << int(c.alarm);
        EXPECT_EQ(row.column(15), c.col15) << int(c.bandwidth);
        EXPECT_EQ(row.column(16), c.col16) << int(c.ptt);
        EXPECT_EQ(row.column(12), c.col12) << c.forwardMax;
    }
}

TEST(ChannelCommit, ANamedColumnChangesOnlyItsFieldOverTheServiceRecords) {
    // hca1, 12.39 and a channel enabled after the gap are what the rows cannot
    // show; a request that does not name them keeps them.
    ChannelRecord first = record(true, "one");
    first.get<4>() = 2;  // hca1
    ChannelRecord odd = record(true, "two");
    odd.get<3>() = 9;    // bandwidth beyond the coding
    const auto service = slots({first, odd, record(false, "off"), record(true, "after gap")});
    const auto out = channelRecordsFor(
        service, columns({{1, {{14, std::int32_t{200000000}}}},
                          {2, {{3, std::int32_t{1}}, {12, std::int32_t{124}}, {2, std::string("B")}}}}));
    ASSERT_TRUE(out);
    auto want = service;
    want[0].get<6>() = 200000000;
    want[1].get<4>() = 0;
    want[1].get<8>() = 12.4;
    want[1].get<12>() = "B";
    EXPECT_EQ(*out, want);
}

// A named column is written even when it equals what the row shows: hca1,
// hca2 and all show as 1, and 1 turns the alarm off.
TEST(ChannelCommit, ANamedColumnIsWrittenWhenItEqualsTheShownCoding) {
    for (const std::uint8_t mode : {2, 3, 4}) {
        ChannelRecord r = record(true, "one");
        r.get<4>() = mode;
        r.get<5>() = 1;
        ASSERT_EQ(rowFromRecord(r, 1).column(3), 1);
        const auto out = channelRecordsFor(
            slots({r}), columns({{1, {{3, std::int32_t{1}}, {4, std::int32_t{2}}}}}));
        ASSERT_TRUE(out);
        EXPECT_EQ((*out)[0].get<4>(), 0) << int(mode);
        EXPECT_EQ((*out)[0].get<5>(), 1);
    }
}

TEST(ChannelCommit, RemovalsPackTheRunAndKeepChannelsAfterTheGap) {
    const auto service = slots({record(true, "one"), record(true, "two"), record(true, "three"),
                                record(false, "off"), record(true, "hidden")});
    agentset::SetPlan plan;
    plan.removals = {1, 2};
    const auto out = channelRecordsFor(service, plan);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), kSlots);
    EXPECT_EQ((*out)[0], service[2]);
    EXPECT_EQ((*out)[1], zeroRecord());
    EXPECT_EQ((*out)[2], zeroRecord());
    EXPECT_EQ((*out)[3], service[3]);
    EXPECT_EQ((*out)[4], service[4]);
}

TEST(ChannelCommit, AddedChannelsTakeTheFirstFreeSlotsWithTheDefaults) {
    const auto service = slots({record(true, "one"), record(true, "two"), record(false, "old"),
                                record(true, "hidden")});
    agentset::SetPlan plan;
    plan.adds = {4};
    const auto out = channelRecordsFor(service, plan);
    ASSERT_TRUE(out);
    const ChannelRecord want{std::uint8_t{1}, std::uint8_t{1}, std::uint8_t{0}, std::uint8_t{0},
                             std::uint8_t{0}, std::uint8_t{0}, std::uint32_t{100000000}, 0.0,
                             500.0, 1.0, 50.0, 100.0, std::string("Channel 3")};
    EXPECT_EQ((*out)[2], want);
    EXPECT_EQ((*out)[0], service[0]);
    EXPECT_EQ((*out)[3], service[3]);

    // On an empty list: one record named "Channel 1", fifteen zero records;
    // two adds in one request are channels 1 and 2.
    plan.adds = {1, 2};
    const auto fromEmpty = channelRecordsFor({}, plan);
    ASSERT_TRUE(fromEmpty);
    ASSERT_EQ(fromEmpty->size(), kSlots);
    EXPECT_EQ((*fromEmpty)[0].get<12>(), "Channel 1");
    EXPECT_EQ((*fromEmpty)[1].get<12>(), "Channel 2");
    for (std::size_t i = 2; i < kSlots; ++i) EXPECT_EQ((*fromEmpty)[i], zeroRecord()) << i;
}

// The request is built on the service's records at commit time: a row the
// service no longer has, or a seventeenth channel, writes nothing.
TEST(ChannelCommit, RowsTheServiceLacksOrTooManyChannelsGiveNothing) {
    const auto two = slots({record(true, "one"), record(true, "two")});
    EXPECT_FALSE(channelRecordsFor(two, columns({{3, {{14, std::int32_t{100000000}}}}})));
    agentset::SetPlan remove;
    remove.removals = {3};
    EXPECT_FALSE(channelRecordsFor(two, remove));
    agentset::SetPlan add;
    add.adds = {1};
    EXPECT_FALSE(channelRecordsFor(std::vector<ChannelRecord>(16, record(true, "x")), add));
    add.removals = {16};
    EXPECT_TRUE(channelRecordsFor(std::vector<ChannelRecord>(16, record(true, "x")), add));
}

TEST(ChannelRowList, PositionsAreOneBasedAndAppendOnlyAtTheEnd) {
    DigChanTbl t;
    DigChanTblRow r;
    r.name = "a";
    EXPECT_FALSE(t.append(2, r));
    EXPECT_TRUE(t.append(1, r));
    r.name = "b";
    EXPECT_FALSE(t.append(3, r));  // count + 2
    EXPECT_TRUE(t.append(2, r));
    r.name = "c";
    EXPECT_TRUE(t.append(3, r));
    EXPECT_EQ(t.count(), 3u);

    DigChanTblRow out;
    for (std::size_t bad : {std::size_t{0}, std::size_t{4}}) {
        EXPECT_FALSE(t.get(bad, out));
        EXPECT_FALSE(t.put(bad, r));
        EXPECT_FALSE(t.erase(bad));
        EXPECT_EQ(t.rowAt(bad).name, "");
    }
    out.index = 7;
    ASSERT_TRUE(t.put(2, out));
    ASSERT_TRUE(t.erase(1));
    EXPECT_EQ(t.rowAt(1).index, 7u);  // moved down, index not renumbered
    EXPECT_EQ(t.rowAt(2).name, "c");
    EXPECT_EQ(t.count(), 2u);
}

TEST(TargetAddressList, PositionsAreOneBasedAndAppendOnlyAtTheEnd) {
    TargetIpTbl t;
    EXPECT_FALSE(t.append(2, "192.0.2.1"));
    EXPECT_TRUE(t.append(1, "192.0.2.1"));
    EXPECT_TRUE(t.append(2, ""));
    EXPECT_FALSE(t.isValid(0));
    EXPECT_FALSE(t.isValid(3));
    EXPECT_FALSE(t.put(3, "x"));
    std::string out = "unchanged";
    EXPECT_FALSE(t.get(3, out));
    EXPECT_EQ(out, "unchanged");
    EXPECT_EQ(t.addressAt(3), "");
    EXPECT_TRUE(t.put(2, "192.0.2.2"));
    EXPECT_TRUE(t.get(2, out));
    EXPECT_EQ(out, "192.0.2.2");
    EXPECT_EQ(t.all(), (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
}

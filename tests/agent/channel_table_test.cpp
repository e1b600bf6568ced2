// The channel table end to end: the rows shown for the service's channels,
// column sets reaching the service and changing only what they touch, add and
// remove, and refused requests that change nothing.

#include <signal.h>

#include <cmath>
#include <map>
#include <set>

#include "AgentFixture.hpp"

namespace agt {
namespace {

using Rec = ChannelRecord;

Rec rec(bool on, std::uint8_t alarm, std::uint8_t bandwidth, std::uint32_t hz, double fwdMax,
        const std::string& name) {
    return Rec{std::uint8_t(on ? 1 : 0), std::uint8_t{0}, std::uint8_t{0}, bandwidth, alarm,
               std::uint8_t{0}, hz, 0.0, fwdMax, 1.1, 2.3, 0.0, name};
}
Rec zero() {
    return Rec{std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0},
               std::uint8_t{0}, std::uint32_t{0}, 0.0, 0.0, 0.0, 0.0, 0.0, std::string()};
}

class ChannelTable : public AgentSuite {
protected:
    static void SetUpTestSuite() {
        Json doc = agentSettings();
        doc["Channels"][0] = orv::channel(true, 150000000);
        startAgentService(agentOptions(doc), [](orv::SimRoot& root) {
            root.scene({orv::carrier(150000000, 1000, 250)});
        });
    }

    // Three channels, a disabled one, and one enabled after that gap. Alpha
    // has an alarm mode (hca1) and a precision the table cannot show. Names
    // carry a fresh suffix so that the rows of this very write can be awaited.
    std::vector<Rec> base() {
        const std::string k = std::to_string(++generation_);
        std::vector<Rec> v{rec(true, 2, 0, 150000000, 12.39, "Alpha" + k),
                           rec(true, 1, 1, 200000000, 80.0, "Bravo" + k),
                           rec(true, 0, 0, 300000000, 80.0, "Charlie" + k),
                           rec(false, 1, 0, 400000000, 80.0, "Off" + k),
                           rec(true, 1, 2, 500000000, 80.0, "Hidden" + k)};
        while (v.size() < 16) v.push_back(zero());
        return v;
    }

    // Writes the records over D-Bus and waits until the table shows them.
    void show(const std::vector<Rec>& records) {
        client_->Channel(records);
        std::vector<std::string> names;
        for (const auto& r : records) {
            if (!r.get<0>()) break;
            names.push_back(r.get<12>());
        }
        ASSERT_TRUE(waitNames(names)) << "table never showed the written channels";
    }

    static std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& vb : parseVarbinds(readOnly().walk(n("320.1.2")).out)) {
            out.push_back(vb.value);
        }
        return out;
    }
    static bool waitNames(const std::vector<std::string>& expected) {
        return zr::test::waitUntil([&] { return names() == expected; }, 20s);
    }

    static std::map<std::string, std::string> table() {
        std::map<std::string, std::string> out;
        for (const auto& vb : parseVarbinds(readOnly().walk(n("320.1")).out)) out[vb.oid] = vb.value;
        return out;
    }

    static ToolResult set(const std::vector<std::array<std::string, 3>>& bindings) {
        return readWrite().set(bindings);
    }

    static inline int generation_ = 0;
};

TEST_F(ChannelTable, ShowsTheLeadingRunOfEnabledChannelsColumnByColumn) {
    const auto records = base();
    show(records);
    const auto walk = parseVarbinds(readOnly().walk(n("320.1")).out);
    // Columns 1, 17 and 27 are not accessible; rows 4 (disabled) and 5 (after
    // the gap) are not shown.
    std::vector<std::string> expected;
    for (unsigned c = 2; c <= 26; ++c) {
        if (c == 17) continue;
        for (unsigned i = 1; i <= 3; ++i) {
            expected.push_back(n("320.1." + std::to_string(c) + "." + std::to_string(i)));
        }
    }
    std::vector<std::string> got;
    for (const auto& vb : walk) got.push_back(vb.oid);
    EXPECT_EQ(got, expected);

    // The bulk walk of the same subtree answers the same objects in the same order.
    std::vector<std::string> bulk;
    for (const auto& vb : parseVarbinds(readOnly().bulkWalk(n("320.1")).out)) bulk.push_back(vb.oid);
    EXPECT_EQ(bulk, expected);

    auto t = table();
    const auto at = [&](const char* cell) { return t[n(std::string("320.1.") + cell)]; };
    EXPECT_EQ(at("2.1"), records[0].get<12>());
    EXPECT_EQ(at("3.1"), "1");  // hca1 shows as off
    EXPECT_EQ(at("3.2"), "2");  // report
    EXPECT_EQ(at("6.1"), "110");
    EXPECT_EQ(at("8.1"), "230");
    EXPECT_EQ(at("12.1"), "123");  // 12.39
    EXPECT_EQ(at("14.3"), "300000000");
    EXPECT_EQ(at("15.1"), "1");
    EXPECT_EQ(at("15.2"), "2");
    EXPECT_EQ(at("16.1"), "1");
    EXPECT_EQ(at("26.1"), "0");

    // Channel 1 is measured on a known carrier: its readings are those of the
    // service's records, in tenths.
    std::set<std::string> forward;
    ASSERT_TRUE(zr::test::waitUntil(
        [&] {
            const auto v = readOnly().integer(n("320.1.19.1"));
            for (const auto& r : client_->readings()) {
                if (r.channel() == 1) forward.insert(std::to_string(std::lround(r.forward() * 10)));
            }
            return v && *v > 0 && forward.count(std::to_string(*v));
        },
        30s));

    // A single GET of two rows' names answers each row's own name.
    const auto two = parseVarbinds(readOnly().get({n("320.1.2.2"), n("320.1.2.1")}).out);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].value, records[1].get<12>());
    EXPECT_EQ(two[1].value, records[0].get<12>());
    // Instances the table lacks.
    const auto missing = parseVarbinds(readOnly().get({n("320.1.2.4"), n("320.1.17.1")}).out);
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0].type, "NoSuchInstance");
    EXPECT_EQ(missing[1].type, "NoSuchObject");
}

TEST_F(ChannelTable, EachWritableColumnChangesOnlyItsOwnField) {
    auto expected = base();
    show(expected);
    struct Case {
        const char* cell;
        const char* type;
        std::string value;
        std::function<void(Rec&)> change;
    };
    const Case cases[] = {
        {"2.1", "s", "  Renamed\t ", [](Rec& r) { r.get<12>() = "Renamed"; }},
        {"3.2", "i", "1", [](Rec& r) { r.get<4>() = 0; }},
        {"3.3", "i", "2", [](Rec& r) { r.get<4>() = 1; }},
        {"4.1", "i", "2", [](Rec& r) { r.get<5>() = 1; }},
        {"5.1", "i", "1234", [](Rec& r) { r.get<11>() = 123.4; }},
        {"6.1", "i", "150", [](Rec& r) { r.get<9>() = 1.5; }},
        {"8.1", "i", "10000", [](Rec& r) { r.get<10>() = 100.0; }},
        {"10.1", "i", "5", [](Rec& r) { r.get<7>() = 0.5; }},
        {"14.1", "i", "1000000000", [](Rec& r) { r.get<6>() = 1000000000; }},
        {"14.1", "i", "100000000", [](Rec& r) { r.get<6>() = 100000000; }},
        {"15.1", "i", "3", [](Rec& r) { r.get<3>() = 2; }},
        {"16.1", "i", "3", [](Rec& r) { r.get<2>() = 2; }},
        {"12.2", "i", "901", [](Rec& r) { r.get<8>() = 90.1; }},
    };
    for (const Case& c : cases) {
        const auto r = set({{n(std::string("320.1.") + c.cell), c.type, c.value}});
        ASSERT_TRUE(r.ok()) << c.cell << " = " << c.value << ": " << r.err;
        const std::size_t row = std::stoul(std::string(c.cell).substr(std::string(c.cell).find('.') + 1));
        c.change(expected[row - 1]);
        // The set is answered after the service stored it.
        EXPECT_EQ(client_->Channel(), expected) << "after " << c.cell << " = " << c.value;
    }
    // hca1 of channel 1, its forward maximum 12.39 and the hidden channel 5 survived.
    const auto now = client_->Channel();
    EXPECT_EQ(now[0].get<4>(), 2);
    EXPECT_EQ(now[0].get<8>(), 12.39);
    EXPECT_EQ(now[4].get<0>(), 1);
    EXPECT_TRUE(readOnly().waitValue(n("320.1.2.1"), "Renamed"));
    EXPECT_TRUE(readOnly().waitValue(n("320.1.15.1"), "3"));
}

TEST_F(ChannelTable, RefusedSetsChangeNothing) {
    const auto records = base();
    show(records);
    const std::string name21(21, 'n');
    const struct {
        std::vector<std::array<std::string, 3>> bindings;
        const char* reason;
    } cases[] = {
        {{{n("320.1.14.1"), "i", "99999999"}}, "wrongValue"},
        {{{n("320.1.14.1"), "i", "1000000001"}}, "wrongValue"},
        {{{n("320.1.6.1"), "i", "230"}}, "wrongValue"},    // not below column 8
        {{{n("320.1.12.1"), "i", "0"}}, "wrongValue"},     // not above column 10 (0)
        {{{n("320.1.8.1"), "i", "10001"}}, "wrongValue"},
        {{{n("320.1.15.1"), "i", "-1"}}, "wrongValue"},    // negative: above every range
        {{{n("320.1.2.1"), "s", name21}}, "wrongValue"},
        {{{n("320.1.2.1"), "s", " \t "}}, "wrongValue"},
        {{{n("320.1.2.1"), "x", "41FF42"}}, "wrongValue"},  // not UTF-8
        {{{n("320.1.3.1"), "s", "2"}}, "wrongType"},
        {{{n("320.1.2.1"), "i", "2"}}, "wrongType"},
        {{{n("320.1.26.1"), "i", "0"}}, "wrongValue"},
        {{{n("320.1.26.1"), "i", "2"}}, "wrongValue"},
        {{{n("320.1.19.1"), "i", "5"}}, "notWritable"},
        {{{n("320.1.2.4"), "s", "ghost"}}, "noCreation"},  // no row 4
        // One bad binding fails the whole request: no rename, no removal.
        {{{n("320.1.2.1"), "s", "Good"}, {n("320.1.14.2"), "i", "5"}}, "wrongValue"},
        {{{n("320.1.26.3"), "i", "1"}, {n("320.1.5.2"), "i", "100001"}}, "wrongValue"},
        // A row removed and written by the same request, in either order.
        {{{n("320.1.26.2"), "i", "1"}, {n("320.1.2.2"), "s", "Both"}}, "inconsistentValue"},
        {{{n("320.1.14.2"), "i", "250000000"}, {n("320.1.26.2"), "i", "1"}}, "inconsistentValue"},
    };
    for (const auto& c : cases) {
        const auto r = set(c.bindings);
        EXPECT_FALSE(r.ok()) << c.bindings[0][0] << " = " << c.bindings[0][2];
        EXPECT_EQ(r.reason(), c.reason) << c.bindings[0][0] << " = " << c.bindings[0][2] << ": " << r.err;
    }
    EXPECT_EQ(client_->Channel(), records);
    // Both limits of a pair in one request are compared with each other.
    ASSERT_TRUE(set({{n("320.1.6.1"), "i", "400"}, {n("320.1.8.1"), "i", "500"}}).ok());
    EXPECT_EQ(client_->Channel()[0].get<9>(), 4.0);
    EXPECT_EQ(client_->Channel()[0].get<10>(), 5.0);
    EXPECT_EQ(set({{n("320.1.6.1"), "i", "600"}, {n("320.1.8.1"), "i", "550"}}).reason(), "wrongValue");
}

TEST_F(ChannelTable, RemovesTheRowsNamedAndKeepsChannelsAfterTheGap) {
    auto records = base();
    show(records);
    ASSERT_TRUE(set({{n("320.1.26.2"), "i", "1"}}).ok());
    auto now = client_->Channel();
    EXPECT_EQ(now[0], records[0]);
    EXPECT_EQ(now[1], records[2]);
    EXPECT_EQ(now[2], zero());
    EXPECT_EQ(now[3], records[3]);
    EXPECT_EQ(now[4], records[4]);
    EXPECT_TRUE(waitNames({records[0].get<12>(), records[2].get<12>()}));

    // Two removals in one request remove the two rows named, not a row that
    // moved into a freed number.
    records = base();
    show(records);
    ASSERT_TRUE(set({{n("320.1.26.1"), "i", "1"}, {n("320.1.26.3"), "i", "1"}}).ok());
    now = client_->Channel();
    EXPECT_EQ(now[0], records[1]);
    EXPECT_EQ(now[1], zero());
    EXPECT_EQ(now[2], zero());
    EXPECT_EQ(now[4], records[4]);
    EXPECT_TRUE(waitNames({records[1].get<12>()}));

    // A removal beside a write of another row does both.
    records = base();
    show(records);
    ASSERT_TRUE(set({{n("320.1.26.2"), "i", "1"}, {n("320.1.2.3"), "s", "Moved"}}).ok());
    now = client_->Channel();
    auto renamed = records[2];
    renamed.get<12>() = "Moved";
    EXPECT_EQ(now[0], records[0]);
    EXPECT_EQ(now[1], renamed);
    EXPECT_EQ(now[2], zero());
    EXPECT_TRUE(waitNames({records[0].get<12>(), "Moved"}));
}

TEST_F(ChannelTable, AddsAChannelWithTheDefaultsUntilSixteen) {
    auto records = base();
    records[4] = zero();  // no channel after the gap this time
    show(records);
    ASSERT_TRUE(set({{n("321.0"), "i", "1"}}).ok());
    const Rec added{std::uint8_t{1}, std::uint8_t{1}, std::uint8_t{0}, std::uint8_t{0},
                    std::uint8_t{0}, std::uint8_t{0}, std::uint32_t{100000000}, 0.0, 500.0,
                    1.0, 50.0, 100.0, std::string("Channel 4")};
    auto expected = records;
    expected[3] = added;
    EXPECT_EQ(client_->Channel(), expected);
    EXPECT_TRUE(waitNames({records[0].get<12>(), records[1].get<12>(), records[2].get<12>(),
                           "Channel 4"}));
    EXPECT_TRUE(readOnly().waitValue(n("320.1.14.4"), "100000000"));

    std::vector<Rec> full;
    for (int i = 0; i < 16; ++i) {
        full.push_back(rec(true, 0, 0, 100000000u + i * 1000000u, 80.0,
                           "Full" + std::to_string(++generation_)));
    }
    show(full);
    const auto r = set({{n("321.0"), "i", "1"}});
    EXPECT_EQ(r.reason(), "resourceUnavailable") << r.err;
    EXPECT_EQ(client_->Channel(), full);
}

TEST_F(ChannelTable, SetsDisabledByTheServiceAreNotWritable) {
    const auto records = base();
    show(records);
    client_->SNMPSetsEnable(0);
    ASSERT_TRUE(zr::test::waitUntil(
        [&] { return set({{n("320.1.14.1"), "i", "200000000"}}).reason() == "notWritable"; }, 20s));
    EXPECT_EQ(set({{n("320.1.26.1"), "i", "1"}}).reason(), "notWritable");
    EXPECT_EQ(set({{n("320.1.2.2"), "s", "Nope"}}).reason(), "notWritable");
    EXPECT_EQ(client_->Channel(), records);
    client_->SNMPSetsEnable(1);
    ASSERT_TRUE(zr::test::waitUntil(
        [&] { return set({{n("320.1.14.1"), "i", "200000000"}}).ok(); }, 20s));
    EXPECT_EQ(client_->Channel()[0].get<6>(), 200000000u);
}

// With the service gone a column set cannot be committed: commitFailed, the
// row keeps its value and the agent goes on serving.
TEST_F(ChannelTable, CommitFailsWhileTheServiceIsStopped) {
    const auto records = base();
    show(records);
    service_->process().terminate(SIGKILL);
    ASSERT_TRUE(service_->process().wait(20s));
    const auto r = set({{n("320.1.14.1"), "i", "200000000"}});
    EXPECT_EQ(r.reason(), "commitFailed") << r.err;
    EXPECT_EQ(set({{n("320.1.26.2"), "i", "1"}}).reason(), "commitFailed");
    EXPECT_EQ(readOnly().integer(n("320.1.14.1")), 150000000);
    EXPECT_EQ(names(), (std::vector<std::string>{records[0].get<12>(), records[1].get<12>(),
                                                 records[2].get<12>()}));
    EXPECT_TRUE(agent_->process().running()) << agent_->output();
}

}  // namespace
}  // namespace agt

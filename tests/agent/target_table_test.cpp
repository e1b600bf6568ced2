// The trap-target table end to end: five rows from the service's manager
// addresses, a set of one row writing the whole list back, and refusals.

#include "AgentFixture.hpp"

namespace agt {
namespace {

using Addresses = std::vector<std::string>;

// The tools print the SNMPv1 status noSuchName as "Reason: (noSuchName) ...".
std::string reasonOf(const ToolResult& r) {
    // The tools give noSuchName only in the error text, so that text is checked first; any other
    // refusal is taken from the result's own reason.
    if (r.err.find("Reason: (noSuchName)") != std::string::npos) return "noSuchName";
    return r.reason();
}

// One agent service is started for the whole suite, so each test first writes its own list through
// show and never depends on rows an earlier test left behind.
class TargetTable : public AgentSuite {
protected:
    static void SetUpTestSuite() { startAgentService(agentOptions()); }

    // Walks the subtree under n("330.1") with the read-only session and keeps the values in walk
    // order. Callers compare whole vectors, so the number of rows matters as well as their text.
    static Addresses rows() {
        Addresses out;
        for (const auto& vb : parseVarbinds(readOnly().walk(n("330.1")).out)) out.push_back(vb.value);
        return out;
    }
    // Writes the list over D-Bus and waits until the table shows `shown`.
    static void show(const Addresses& list, const Addresses& shown) {
        // The agent may show the written list only after a delay, so the table is polled for up to
        // 20 seconds instead of being read once.
        client_->SNMPManagerAddress(list);
        ASSERT_TRUE(zr::test::waitUntil([&] { return rows() == shown; }, 20s))
            << "table never showed the written addresses";
    }
    // Each binding is (OID, type letter, value) as the tool takes them, and all bindings of one
    // call go out in a single request through the read-write session.
    static ToolResult set(const std::vector<std::array<std::string, 3>>& bindings) {
        return readWrite().set(bindings);
    }
};

TEST_F(TargetTable, FiveRowsPaddedWithEmptyEntries) {
    // Three addresses with an empty one in the middle show as five rows: the empty entry keeps its
    // place as row 2, and two empty rows pad the end.
    show({"127.0.2.1", "", "127.0.2.2"}, {"127.0.2.1", "", "127.0.2.2", "", ""});
    std::vector<std::string> oids;
    // The walk yields one OID per row, indexes 1 to 5 under column 2, so empty rows are listed
    // rather than skipped.
    for (const auto& vb : parseVarbinds(readOnly().walk(n("330.1")).out)) oids.push_back(vb.oid);
    EXPECT_EQ(oids, (Addresses{n("330.1.2.1"), n("330.1.2.2"), n("330.1.2.3"), n("330.1.2.4"),
                               n("330.1.2.5")}));
    const auto two = parseVarbinds(readOnly().get({n("330.1.2.3"), n("330.1.2.1")}).out);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].value, "127.0.2.2");
    EXPECT_EQ(two[1].value, "127.0.2.1");

    // Seven addresses: the first five are shown.
    show({"127.0.2.1", "127.0.2.2", "127.0.2.3", "127.0.2.4", "127.0.2.5", "127.0.2.6", "127.0.2.7"},
         {"127.0.2.1", "127.0.2.2", "127.0.2.3", "127.0.2.4", "127.0.2.5"});
}

TEST_F(TargetTable, ASetWritesTheWholeListWithTheRowReplaced) {
    show({"127.0.2.1", "", "127.0.2.2"}, {"127.0.2.1", "", "127.0.2.2", "", ""});
    ASSERT_TRUE(set({{n("330.1.2.2"), "s", "127.0.2.9"}}).ok());
    // Only row 2 changed, yet the list read back has five entries though three were written: the
    // set writes every row, the padding rows as empty strings.
    EXPECT_EQ(client_->SNMPManagerAddress(),
              (Addresses{"127.0.2.1", "127.0.2.9", "127.0.2.2", "", ""}));
    // The table is refreshed from the service, so the new value is waited for instead of read
    // once.
    EXPECT_TRUE(readOnly().waitValue(n("330.1.2.2"), "127.0.2.9"));

    // Two rows in one request: one write holding both.
    ASSERT_TRUE(set({{n("330.1.2.1"), "s", ""}, {n("330.1.2.5"), "s", "255.255.255.255"}}).ok());
    // Both rows from the single request appear in one list: row 1 cleared to empty and row 5 set,
    // with rows 2 to 4 as the earlier set left them.
    EXPECT_EQ(client_->SNMPManagerAddress(),
              (Addresses{"", "127.0.2.9", "127.0.2.2", "", "255.255.255.255"}));
    ASSERT_TRUE(set({{n("330.1.2.5"), "s", "0.0.0.0"}}).ok());
    EXPECT_EQ(client_->SNMPManagerAddress()[4], "0.0.0.0");
}

TEST_F(TargetTable, RefusedSetsChangeNothing) {
    // A five-entry list is used, so a refused set that wrote anything at all would show up as a
    // difference in the comparisons after the loop.
    const Addresses list{"127.0.2.1", "", "", "", ""};
    show(list, list);
    // Each case pairs a request with the reason the agent must give. The last case has a valid
    // first binding and an invalid second one; it must be refused as a whole, leaving row 2
    // unwritten.
    const struct {
        std::vector<std::array<std::string, 3>> bindings;
        const char* reason;
    } cases[] = {
        {{{n("330.1.2.1"), "s", "255.255.255.2555"}}, "wrongValue"},  // 16 bytes
        {{{n("330.1.2.1"), "s", "192.0.2"}}, "wrongValue"},
        {{{n("330.1.2.1"), "s", "127.0.2.256"}}, "wrongValue"},
        {{{n("330.1.2.1"), "s", "host.example"}}, "wrongValue"},
        {{{n("330.1.2.1"), "x", "3139322E302E322E0A"}}, "wrongValue"},  // a line break
        {{{n("330.1.2.1"), "i", "1"}}, "wrongType"},
        {{{n("330.1.2.6"), "s", "127.0.2.6"}}, "noSuchName"},
        {{{n("330.1.1.1"), "i", "1"}}, "notWritable"},
        {{{n("330.1.2.2"), "s", "127.0.2.2"}, {n("330.1.2.3"), "s", "1.2.3"}}, "wrongValue"},
    };
    for (const auto& c : cases) {
        const auto r = set(c.bindings);
        // Failures are labelled with the first binding's value, the field that tells most cases
        // apart.
        EXPECT_FALSE(r.ok()) << c.bindings[0][2];
        EXPECT_EQ(reasonOf(r), c.reason) << c.bindings[0][2] << ": " << r.err;
    }
    // After all refusals neither the service's list nor the table has changed, including after the
    // mixed request.
    EXPECT_EQ(client_->SNMPManagerAddress(), list);
    EXPECT_EQ(rows(), list);

    // With sets disabled on the service, even a valid value must be answered notWritable; the
    // switch reaches the agent only after a delay, so the set is retried until that reason
    // appears.
    client_->SNMPSetsEnable(0);
    ASSERT_TRUE(zr::test::waitUntil(
        [&] { return set({{n("330.1.2.2"), "s", "127.0.2.2"}}).reason() == "notWritable"; }, 20s));
    EXPECT_EQ(client_->SNMPManagerAddress(), list);
    // Sets are turned back on because the suite's later tests share this agent service.
    client_->SNMPSetsEnable(1);
}

}  // namespace
}  // namespace agt

// Communities, VACM and notification targets built from the service's
// settings, and rebuilt without a restart when the settings change.

#include <map>

#include "AgentFixture.hpp"

namespace agt {
namespace {

const std::string kRead = "acc-read-61";
const std::string kWrite = "acc-write-62";
const std::string kTrap = "acc-trap-63";
const std::string kTargetAddr = "1.3.6.1.6.3.12.1.2.1";  // snmpTargetAddrEntry

Json accessSettings() {
    Json doc = agentSettings();
    doc["SNMPCommunityReadOnly"] = kRead;
    doc["SNMPCommunityReadWrite"] = kWrite;
    doc["SNMPCommunityTrap"] = kTrap;
    return doc;
}

class AgentAccess : public AgentSuite {
protected:
    static void SetUpTestSuite() { startAgentService(agentOptions(accessSettings())); }
    void TearDown() override {
        // Back to the suite's communities for the next test.
        client_->SNMPCommunityReadOnly(kRead);
        client_->SNMPCommunityReadWrite(kWrite);
        client_->SNMPCommunityTrap(kTrap);
        client_->SNMPManagerAddress({"127.0.2.1"});
        ASSERT_TRUE(served(kRead) && served(kWrite));
    }
    static SnmpClient as(const std::string& community) {
        return SnmpClient(agent_->port(), community);
    }
    // Polls until a GET with the community is answered.
    static bool served(const std::string& community) {
        return zr::test::waitUntil(
            [&] {
                SnmpClient c = as(community);
                c.quick = true;
                return c.get({n("300.3.0")}).ok();
            },
            30s);
    }
    static bool refused(const std::string& community) {
        SnmpClient c = as(community);
        c.quick = true;
        return !c.get({n("300.3.0")}).ok();
    }
    static std::string sameDelay() {
        return std::to_string(client_->AlarmDelay());
    }
};

TEST_F(AgentAccess, EachCommunityGetsItsOwnRights) {
    const std::string delay = sameDelay();
    // Read-only: reads everything, writes nothing.
    EXPECT_EQ(as(kRead).text(n("300.3.0")), orv::kSerial);
    EXPECT_TRUE(as(kRead).value("1.3.6.1.2.1.1.1.0"));
    EXPECT_EQ(as(kRead).set({{n("300.20.0"), "i", delay}}).reason(), "noAccess");
    // Read-write: reads everything, writes only below 1.3.6.1.4.1.32473.1.
    EXPECT_TRUE(as(kWrite).value("1.3.6.1.2.1.1.1.0"));
    EXPECT_TRUE(as(kWrite).set({{n("300.20.0"), "i", delay}}).ok());
    EXPECT_EQ(as(kWrite).set({{"1.3.6.1.2.1.1.4.0", "s", "x"}}).reason(), "noAccess");
    EXPECT_EQ(as(kWrite).set({{"1.3.6.1.6.3.12.1.2.1.6.1.120", "s", "x"}}).reason(), "noAccess");
    // SNMPv1 too.
    EXPECT_EQ(SnmpClient(agent_->port(), kRead, "1").text(n("300.3.0")), orv::kSerial);
    // Trap: neither reads nor writes.
    const auto vbs = parseVarbinds(as(kTrap).get({n("300.3.0"), "1.3.6.1.2.1.1.1.0"}).out);
    ASSERT_EQ(vbs.size(), 2u);
    EXPECT_EQ(vbs[0].type, "NoSuchObject");
    EXPECT_EQ(vbs[1].type, "NoSuchObject");
    const auto walk = as(kTrap).walk("1.3.6.1");
    EXPECT_TRUE(parseVarbinds(walk.out).empty()) << walk.out << walk.err;
    EXPECT_EQ(as(kTrap).set({{n("300.20.0"), "i", delay}}).reason(), "noAccess");
    // Anything else: no answer at all.
    EXPECT_TRUE(refused("public"));
}

TEST_F(AgentAccess, NoTableShowsACommunity) {
    client_->SNMPManagerAddress({"127.0.2.1", "127.0.2.2"});
    ASSERT_TRUE(zr::test::waitUntil(
        [] { return parseVarbinds(as(kWrite).walk(kTargetAddr + ".6").out).size() == 2; }, 20s));
    const auto all = as(kWrite).bulkWalk("1.3.6.1");
    ASSERT_TRUE(all.ok()) << all.err;
    ASSERT_GT(parseVarbinds(all.out).size(), 100u);
    for (const auto& community : {kRead, kWrite, kTrap}) {
        EXPECT_EQ(all.out.find(community), std::string::npos) << community;
    }
    // The security names are the fixed row names.
    EXPECT_NE(all.out.find(".1.3.6.1.6.3.16.1.2.1.3.2.2.99.119 = STRING: \"v1v2writeGroup\""),
              std::string::npos);
}

TEST_F(AgentAccess, CommunityChangesTakeEffectAtOnce) {
    client_->SNMPCommunityReadOnly("new-read");
    client_->SNMPCommunityReadWrite("new-write");
    ASSERT_TRUE(served("new-read"));
    ASSERT_TRUE(served("new-write"));
    EXPECT_TRUE(refused(kRead));
    EXPECT_TRUE(refused(kWrite));
    EXPECT_TRUE(as("new-write").set({{n("300.20.0"), "i", sameDelay()}}).ok());
    EXPECT_EQ(as("new-read").set({{n("300.20.0"), "i", sameDelay()}}).reason(), "noAccess");
}

TEST_F(AgentAccess, EqualCommunitiesKeepTheWiderRights) {
    // Read-only equal to read-write: that community writes.
    client_->SNMPCommunityReadOnly(kWrite);
    ASSERT_TRUE(zr::test::waitUntil([] { return refused(kRead); }, 20s));
    EXPECT_TRUE(as(kWrite).set({{n("300.20.0"), "i", sameDelay()}}).ok());
    client_->SNMPCommunityReadOnly(kRead);
    ASSERT_TRUE(served(kRead));
    // Trap equal to read-only: the read-only mapping wins, the community reads.
    client_->SNMPCommunityTrap(kRead);
    ASSERT_TRUE(zr::test::waitUntil([] { return refused(kTrap); }, 20s));
    EXPECT_EQ(as(kRead).text(n("300.3.0")), orv::kSerial);
    EXPECT_EQ(as(kRead).set({{n("300.20.0"), "i", sameDelay()}}).reason(), "noAccess");
}

// One target per non-empty address among the first five, each under a name
// and tag of its own.
TEST_F(AgentAccess, TrapTargetsFollowTheAddressList) {
    const auto targets = [] {
        std::map<std::string, std::string> byName;  // name -> address (hex)
        for (const auto& vb : parseVarbinds(as(kWrite).walk(kTargetAddr + ".3").out)) {
            byName[vb.oid.substr(kTargetAddr.size() + 3)] = vb.value;
        }
        return byName;
    };
    const auto name = [](const std::string& text) {
        std::string index = std::to_string(text.size());
        for (unsigned char c : text) index += "." + std::to_string(c);
        return index.substr(index.find('.') + 1);  // the walk's index has no length
    };
    client_->SNMPManagerAddress({"127.0.2.1", "", "127.0.2.2"});
    ASSERT_TRUE(zr::test::waitUntil([&] { return targets().size() == 2; }, 20s));
    auto t = targets();
    EXPECT_EQ(t[name("defaultV2Trap1")], "7F 00 02 01 00 A2");
    EXPECT_EQ(t[name("defaultV2Trap3")], "7F 00 02 02 00 A2");
    // A tag of its own per target: one notify row selects one destination.
    const auto tags = parseVarbinds(as(kWrite).walk(kTargetAddr + ".6").out);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].value, "v2trap1");
    EXPECT_EQ(tags[1].value, "v2trap3");

    client_->SNMPManagerAddress({"127.0.2.11", "127.0.2.12", "127.0.2.13", "127.0.2.14",
                                 "127.0.2.15", "127.0.2.16", "127.0.2.17"});
    ASSERT_TRUE(zr::test::waitUntil([&] { return targets().size() == 5; }, 20s));
    t = targets();
    EXPECT_EQ(t[name("defaultV2Trap5")], "7F 00 02 0F 00 A2");
    EXPECT_EQ(t.count(name("defaultV2Trap6")), 0u);
    // Text that is not an IPv4 address makes no target, and reaches the log
    // only escaped: a line break in it would forge a record of its own.
    client_->SNMPManagerAddress({"no\n[0] forged", "127.0.2.1"});
    ASSERT_TRUE(zr::test::waitUntil([&] { return targets().size() == 1; }, 20s));
    EXPECT_EQ(targets().begin()->second, "7F 00 02 01 00 A2");
    EXPECT_TRUE(agent_->process().running());
    const std::string out = agent_->output();
    EXPECT_EQ(occurrences(out, "trap target \"no\\n[0] forged\" is not an IPv4 address; skipped"),
              1u)
        << out;
    EXPECT_EQ(occurrences(out, "\n[0] forged"), 0u) << out;
}

// snmpCommunityTable: one row per setting, the security name each community
// is served under, the community itself in no view.
TEST_F(AgentAccess, CommunityTableShowsTheMappingButNoCommunity) {
    const std::string entry = "1.3.6.1.6.3.18.1.1.1";
    const std::string cr = ".99.114", ct = ".99.116", cw = ".99.119";  // IMPLIED index
    const auto table = [&] {
        std::map<std::string, std::string> cells;  // column.index -> value
        const auto walk = as(kWrite).walk(entry);
        for (const auto& vb : parseVarbinds(walk.out)) {
            cells[vb.oid.substr(entry.size() + 1)] = vb.value;
        }
        return cells;
    };
    // The agent's engine ID, as the tools print it (the first line of it).
    const auto engineId = as(kWrite).value("1.3.6.1.6.3.10.2.1.1.0");
    ASSERT_TRUE(engineId);
    const std::string hexId = engineId->value;

    auto cells = table();
    std::map<std::string, std::string> expected;
    for (const auto& [index, name] : {std::pair{cr, "cr"}, {ct, "ct"}, {cw, "cw"}}) {
        expected["3" + index] = name;
        expected["4" + index] = hexId;
        expected["5" + index] = "";
        expected["6" + index] = "";
        expected["7" + index] = "3";  // nonVolatile
        expected["8" + index] = "1";  // active
    }
    EXPECT_EQ(cells, expected);
    // The name column answers nobody, not even the read-write community.
    const auto name = parseVarbinds(as(kWrite).get({entry + ".2" + cw}).out);
    ASSERT_EQ(name.size(), 1u);
    EXPECT_EQ(name[0].type, "NoSuchObject");
    EXPECT_EQ(as(kWrite).set({{entry + ".8" + cw, "i", "2"}}).reason(), "noAccess");

    // Rebuilt with the access rules: a read-only community equal to the
    // read-write one is served as "cw".
    client_->SNMPCommunityReadOnly(kWrite);
    ASSERT_TRUE(zr::test::waitUntil([&] { return table()["3" + cr] == "cw"; }, 20s));
    cells = table();
    EXPECT_EQ(cells["3" + ct], "ct");
    EXPECT_EQ(cells["3" + cw], "cw");
}

TEST_F(AgentAccess, TheVacmKnowsTheDefaultContextAndOther) {
    const auto contexts = parseVarbinds(as(kRead).walk("1.3.6.1.6.3.16.1.1.1.1").out);
    ASSERT_EQ(contexts.size(), 2u);
    EXPECT_EQ(contexts[0].value, "");
    EXPECT_EQ(contexts[1].value, "other");
}

}  // namespace
}  // namespace agt

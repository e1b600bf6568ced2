// The enterprise scalars end to end: reads from known settings and a known
// scene, sets reaching the service, refusals, and changes made on the bus.

#include <set>

#include "AgentFixture.hpp"

namespace agt {
namespace {

Json scalarSettings() {
    Json doc = agentSettings();
    doc["SensorName"] = "bench";
    doc["AlarmEnable"] = "hca1";     // 2: start-up coding gives 3, read as 1
    doc["AlarmStatus"] = "latched";  // AlarmMode 0
    doc["AlarmForwardMin"] = 0.35;   // truncated at start-up: 3
    doc["AlarmForwardMax"] = 80.0;
    doc["AlarmVSWRMin"] = 1.234;     // 123
    doc["AlarmVSWRMax"] = 3.0;
    doc["MinSignalThreshold"] = 0.5;
    doc["AlarmDelay"] = 250;
    doc["SNMPTrapsEnabled"] = false;
    doc["Channels"][0] = orv::channel(true, 150000000);
    return doc;
}

class AgentScalars : public AgentSuite {
protected:
    static void SetUpTestSuite() {
        startAgentService(agentOptions(scalarSettings()), [](orv::SimRoot& root) {
            root.scene({orv::carrier(150000000, 1000, 250)});
            root.temperature(35.06);
        });
    }
    // Sets over SNMP and waits until the service's answer shows in SNMP.
    static void setAndSee(const std::string& oid, const std::string& type,
                          const std::string& value, const std::string& shown) {
        const auto r = readWrite().set({{oid, type, value}});
        ASSERT_TRUE(r.ok()) << oid << " " << value << ": " << r.err;
        ASSERT_TRUE(readOnly().waitValue(oid, shown)) << oid;
    }
};

// Every scalar's start-up coding from the settings document.
TEST_F(AgentScalars, StartUpCodingOfTheSettingsAndIdentity) {
    const struct {
        const char* oid;
        std::string value;
    } cases[] = {
        {"522.0", "quorv-zr20-xxxxxxx-0.0.yyyymmdd.n"},
        {"300.1.0", "bench"},
        {"300.2.0", "ZR20"},
        {"300.3.0", orv::kSerial},
        {"300.4.0", "123"},
        {"300.6.0", "300"},
        {"300.8.0", "3"},
        {"300.10.0", "800"},
        {"300.17.0", "1"},  // hca1 at start-up: value + 1 = 3, shown as 1
        {"300.18.0", "1"},
        {"300.19.0", "0"},
        {"300.20.0", "250"},
        {"300.21.0", "1"},
        {"300.31.0", "2024-05-01"},
        {"300.32.0", "3.2.0"},
        {"300.33.0", "50"},
        {"321.0", "0"},
    };
    std::vector<std::string> oids;
    for (const auto& c : cases) oids.push_back(n(c.oid));
    const auto r = readOnly().get(oids);
    ASSERT_TRUE(r.ok()) << r.err;
    const auto vbs = parseVarbinds(r.out);
    ASSERT_EQ(vbs.size(), std::size(cases)) << r.out;
    for (std::size_t i = 0; i < vbs.size(); ++i) {
        EXPECT_EQ(vbs[i].oid, n(cases[i].oid));
        EXPECT_EQ(vbs[i].value, cases[i].value) << cases[i].oid;
    }
    // The object that is not accessible is not served, and a GETNEXT steps over it.
    const auto hidden = parseVarbinds(readOnly().get({n("300.22.0")}).out);
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].type, "NoSuchObject");
    const auto next = parseVarbinds(readOnly().getNext({n("300.21.0"), n("300.33.0")}).out);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].oid, n("300.27.0"));
    EXPECT_EQ(next[1].oid, n("320.1.2.1"));  // into the channel table
}

// Readings are those of the service's last totals record, coded in tenths
// and hundredths.
TEST_F(AgentScalars, ReadingsFollowTheTotalsRecords) {
    ASSERT_TRUE(client_->waitReadings(
        [](const auto& rs) {
            int totals = 0;
            for (const auto& r : rs) totals += r.channel() == 0 && r.forward() > 1.0;
            return totals >= 2;
        },
        60s));
    const auto code = [](double v, double scale) { return std::to_string(std::lround(v * scale)); };
    std::set<std::string> forward, reflected, vswr, temperature;
    const auto collect = [&] {
        for (const auto& r : client_->readings()) {
            if (r.channel() != 0) continue;
            forward.insert(code(r.forward(), 10));
            reflected.insert(code(r.reflected(), 10));
            vswr.insert(code(r.vswr(), 100));
            temperature.insert(code(r.temperature(), 10));
        }
    };
    const auto r = readOnly().get({n("300.14.0"), n("300.15.0"), n("300.16.0"), n("300.30.0"),
                                   n("300.27.0"), n("300.5.0"), n("300.7.0"), n("300.9.0"),
                                   n("300.11.0")});
    collect();
    ASSERT_TRUE(r.ok()) << r.err;
    const auto vbs = parseVarbinds(r.out);
    ASSERT_EQ(vbs.size(), 9u);
    EXPECT_TRUE(forward.count(vbs[0].value)) << vbs[0].value;
    EXPECT_TRUE(reflected.count(vbs[1].value)) << vbs[1].value;
    EXPECT_TRUE(vswr.count(vbs[2].value)) << vbs[2].value;
    EXPECT_EQ(vbs[3].value, "351");  // 35.06 degrees
    EXPECT_GT(std::stol(vbs[4].value), 0);
    for (std::size_t i = 5; i < 9; ++i) EXPECT_EQ(vbs[i].value, "1") << vbs[i].oid;
    EXPECT_GT(std::stol(vbs[0].value), 10);
}

// Each accepted set reaches the service (read back over D-Bus) and comes
// back in SNMP through PropertiesChanged.
TEST_F(AgentScalars, AcceptedSetsReachTheService) {
    const struct {
        const char* oid;
        const char* type;
        std::string value;
        std::string shown;
        std::function<bool()> serviceHas;
    } cases[] = {
        {"300.1.0", "s", "  Site  A  ", "Site  A", [] { return client_->SensorName() == "Site  A"; }},
        {"300.1.0", "s", "a\tb", "ab", [] { return client_->SensorName() == "ab"; }},
        {"300.6.0", "i", "400", "400", [] { return client_->VSWRMax() == 4.0; }},
        {"300.4.0", "i", "399", "399", [] { return client_->VSWRMin() == 3.99; }},
        {"300.4.0", "i", "150", "150", [] { return client_->VSWRMin() == 1.5; }},
        {"300.10.0", "i", "900", "900", [] { return client_->ForwardMax() == 90.0; }},
        {"300.8.0", "i", "0", "0", [] { return client_->ForwardMin() == 0.0; }},
        {"300.8.0", "i", "899", "899", [] { return client_->ForwardMin() == 89.9; }},
        {"300.17.0", "i", "2", "2", [] { return client_->AlarmEnable() == 1; }},
        {"300.17.0", "i", "1", "1", [] { return client_->AlarmEnable() == 0; }},
        {"300.18.0", "i", "2", "2", [] { return client_->AlarmMode() == 1; }},
        {"300.18.0", "i", "1", "1", [] { return client_->AlarmMode() == 0; }},
        {"300.20.0", "i", "10000", "10000", [] { return client_->AlarmDelay() == 10000; }},
        {"300.20.0", "i", "0", "0", [] { return client_->AlarmDelay() == 0; }},
        {"300.21.0", "i", "2", "2", [] { return client_->SNMPTrapsEnable() == 1; }},
        {"300.21.0", "i", "1", "1", [] { return client_->SNMPTrapsEnable() == 0; }},
        {"300.33.0", "i", "5", "5", [] { return client_->MinSignalThreshold() == 0.05; }},
        {"300.33.0", "i", "1000000", "1000000",
         [] { return client_->MinSignalThreshold() == 10000.0; }},
        {"300.19.0", "i", "2", "0", [] { return true; }},  // resetAlarm; reads 0 after
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.oid) + " = " + c.value);
        setAndSee(n(c.oid), c.type, c.value, c.shown);
        EXPECT_TRUE(c.serviceHas());
    }
    // Both limits of a pair in one request are compared with each other: a
    // pair moves past its old values, and cannot be crossed.
    setAndSee(n("300.4.0"), "i", "200", "200");
    setAndSee(n("300.6.0"), "i", "300", "300");
    const auto both = readWrite().set({{n("300.4.0"), "i", "350"}, {n("300.6.0"), "i", "360"}});
    EXPECT_TRUE(both.ok()) << both.err;
    EXPECT_EQ(client_->VSWRMin(), 3.5);
    EXPECT_EQ(client_->VSWRMax(), 3.6);
    setAndSee(n("300.8.0"), "i", "100", "100");
    setAndSee(n("300.10.0"), "i", "900", "900");
    const struct {
        const char* low;
        const char* high;
        const char* lowValue;
        const char* highValue;
    } crossed[] = {{"300.4.0", "300.6.0", "280", "200"}, {"300.8.0", "300.10.0", "700", "600"},
                   {"300.4.0", "300.6.0", "300", "300"}};
    for (const auto& c : crossed) {
        SCOPED_TRACE(std::string(c.low) + " = " + c.lowValue);
        const auto r = readWrite().set({{n(c.low), "i", c.lowValue}, {n(c.high), "i", c.highValue}});
        EXPECT_EQ(r.reason(), "wrongValue") << r.err;
    }
    EXPECT_EQ(client_->VSWRMin(), 3.5);
    EXPECT_EQ(client_->VSWRMax(), 3.6);
    EXPECT_EQ(client_->ForwardMin(), 10.0);
    EXPECT_EQ(client_->ForwardMax(), 90.0);
}

TEST_F(AgentScalars, RefusedSetsChangeNothing) {
    setAndSee(n("300.4.0"), "i", "100", "100");
    setAndSee(n("300.6.0"), "i", "5000", "5000");
    setAndSee(n("300.8.0"), "i", "0", "0");
    setAndSee(n("300.10.0"), "i", "800", "800");
    setAndSee(n("300.1.0"), "s", "bench", "bench");
    setAndSee(n("300.20.0"), "i", "0", "0");
    const struct {
        const char* oid;
        const char* type;
        std::string value;
        const char* reason;
    } cases[] = {
        {"300.4.0", "s", "150", "wrongType"},
        {"300.1.0", "i", "5", "wrongType"},
        {"300.4.0", "i", "5000", "wrongValue"},  // not below the maximum
        {"300.4.0", "i", "99", "wrongValue"},
        {"300.6.0", "i", "10001", "wrongValue"},
        {"300.6.0", "i", "100", "wrongValue"},   // not above the minimum
        {"300.8.0", "i", "-1", "wrongValue"},    // negative: outside every range
        {"300.10.0", "i", "0", "wrongValue"},
        {"300.10.0", "i", "100001", "wrongValue"},
        {"300.17.0", "i", "3", "wrongValue"},
        {"300.18.0", "i", "0", "wrongValue"},
        {"300.19.0", "i", "1", "wrongValue"},
        {"300.20.0", "i", "10001", "wrongValue"},
        {"300.21.0", "i", "0", "wrongValue"},
        {"300.33.0", "i", "4", "wrongValue"},
        {"321.0", "i", "2", "wrongValue"},
        {"300.1.0", "s", std::string(21, 'x'), "wrongValue"},
        {"300.1.0", "s", "   ", "wrongValue"},
        {"300.1.0", "s", "", "wrongValue"},
        {"300.1.0", "x", "FF FE 41", "wrongValue"},  // not UTF-8
        {"300.14.0", "i", "1", "notWritable"},
        {"522.0", "s", "x", "notWritable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.oid) + " = " + c.value);
        const auto r = readWrite().set({{n(c.oid), c.type, c.value}});
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.reason(), c.reason) << r.err;
    }
    // A refused binding keeps the accepted one of the same request from the service.
    const auto mixed = readWrite().set({{n("300.20.0"), "i", "500"}, {n("300.4.0"), "i", "1"}});
    EXPECT_EQ(mixed.reason(), "wrongValue");
    EXPECT_EQ(client_->VSWRMin(), 1.0);
    EXPECT_EQ(client_->VSWRMax(), 50.0);
    EXPECT_EQ(client_->ForwardMin(), 0.0);
    EXPECT_EQ(client_->AlarmDelay(), 0u);
    EXPECT_EQ(client_->SensorName(), "bench");
    EXPECT_EQ(readOnly().integer(n("300.20.0")), 0);
}

TEST_F(AgentScalars, SetsDisabledAnswerNotWritable) {
    const std::string nameBefore = client_->SensorName();
    const std::uint32_t delayBefore = client_->AlarmDelay();
    const double thresholdBefore = client_->MinSignalThreshold();
    const auto channelsBefore = client_->Channel();
    const std::string probe = std::to_string(delayBefore);  // a set that changes nothing
    client_->SNMPSetsEnable(0);
    const struct {
        const char* oid;
        const char* type;
        const char* value;
    } cases[] = {
        {"300.1.0", "s", "other"}, {"300.4.0", "i", "101"}, {"300.6.0", "i", "4999"},
        {"300.8.0", "i", "1"},     {"300.10.0", "i", "799"}, {"300.17.0", "i", "2"},
        {"300.18.0", "i", "2"},    {"300.19.0", "i", "2"},  {"300.20.0", "i", "7"},
        {"300.21.0", "i", "2"},    {"300.33.0", "i", "77"}, {"321.0", "i", "1"},
    };
    // The service's change reaches the agent on its own thread: wait for it.
    ASSERT_TRUE(zr::test::waitUntil(
        [&] { return readWrite().set({{n("300.20.0"), "i", probe}}).reason() == "notWritable"; },
        20s));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oid);
        EXPECT_EQ(readWrite().set({{n(c.oid), c.type, c.value}}).reason(), "notWritable");
    }
    EXPECT_EQ(client_->SensorName(), nameBefore);
    EXPECT_EQ(client_->AlarmDelay(), delayBefore);
    EXPECT_EQ(client_->MinSignalThreshold(), thresholdBefore);
    EXPECT_EQ(client_->Channel(), channelsBefore);
    client_->SNMPSetsEnable(1);
    ASSERT_TRUE(zr::test::waitUntil(
        [&] { return readWrite().set({{n("300.20.0"), "i", probe}}).ok(); }, 20s));
}

// Changes made on the bus show in SNMP with the change coding.
TEST_F(AgentScalars, BusChangesShowWithTheChangeCoding) {
    client_->SensorName("from the bus");
    client_->ForwardMin(0.35);  // nearest on a change: 4
    client_->AlarmEnable(2);    // hca1 on a change: 2
    client_->VSWRMax(2.345);
    client_->MinSignalThreshold(0.125);
    EXPECT_TRUE(readOnly().waitValue(n("300.1.0"), "from the bus"));
    EXPECT_TRUE(readOnly().waitValue(n("300.8.0"), "4"));
    EXPECT_TRUE(readOnly().waitValue(n("300.17.0"), "2"));
    EXPECT_TRUE(readOnly().waitValue(n("300.6.0"), "235"));
    EXPECT_TRUE(readOnly().waitValue(n("300.33.0"), "13"));
    client_->SensorName("bench");
    client_->ForwardMin(0.0);
    client_->AlarmEnable(0);
    EXPECT_TRUE(readOnly().waitValue(n("300.17.0"), "1"));
}

}  // namespace
}  // namespace agt

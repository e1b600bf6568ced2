// Notifications end to end: real alarm and PTT changes on the simulated board
// reach snmptrapd with their exact bindings, carrying the values of the
// record that requested them; none while traps are disabled; every
// destination receives. These tests listen on UDP 162 ("Udp162" in the name
// takes the CTest resource lock).

#include <cmath>
#include <map>
#include <sstream>

#include "AgentFixture.hpp"
#include "FileUtil.hpp"

namespace agt {
namespace {

const std::string kTrapOid = "1.3.6.1.6.3.1.1.4.1.0";

// The bindings of one received notification, without sysUpTime.0.
std::vector<Varbind> bindingsOf(const std::string& line) {
    std::string text = line.substr(line.find('|') + 1);
    for (char& c : text) {
        if (c == '\t') c = '\n';
    }
    auto vbs = parseVarbinds(text);
    if (!vbs.empty() && vbs.front().oid == "1.3.6.1.2.1.1.3.0") vbs.erase(vbs.begin());
    return vbs;
}

std::string trapName(const std::string& line) {
    for (const auto& vb : bindingsOf(line)) {
        if (vb.oid == kTrapOid) return vb.value.substr(vb.value.front() == '.' ? 1 : 0);
    }
    return {};
}

std::string code(double v, double scale) { return std::to_string(std::lround(v * scale)); }

using Expected = std::vector<std::pair<std::string, std::string>>;

// snmptrapd on another loopback address, for a second destination on the
// same port; its log in the fixture's one-line form.
class TrapReceiverAt {
public:
    TrapReceiverAt(const std::string& address, std::uint16_t port) {
        zr::test::writeFile(dir_ / "snmptrapd.conf",
                            "disableAuthorization yes\nformat2 TRAP %P|%v\\n\n");
        const std::map<std::string, std::string> env{{"SNMPCONFPATH", dir_.path()},
                                                     {"SNMP_PERSISTENT_DIR", dir_.path()},
                                                     {"MIBS", ""},
                                                     {"MIBDIRS", dir_.path()}};
        process_ = std::make_unique<zr::test::Process>(
            "/usr/sbin/snmptrapd",
            std::vector<std::string>{"-f", "-C", "-c", dir_ / "snmptrapd.conf", "-n", "-On", "-Lf",
                                     dir_ / "traps.log",
                                     "udp:" + address + ":" + std::to_string(port)},
            env, dir_.path(), "snmptrapd");
    }
    ~TrapReceiverAt() {
        process_->terminate(SIGKILL);
        process_->wait(5s);
    }
    bool waitReady() const {
        return zr::test::waitUntil(
            [&] { return log().find("NET-SNMP version") != std::string::npos; }, 30s);
    }
    std::vector<std::string> traps() const {
        std::vector<std::string> out;
        std::istringstream lines(log());
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("TRAP ", 0) == 0) out.push_back(line.substr(5));
        }
        return out;
    }

private:
    std::string log() const {
        const auto text = zr::file::readAll(dir_ / "traps.log");
        return text ? *text : std::string();
    }
    zr::test::TempDir dir_;
    std::unique_ptr<zr::test::Process> process_;
};

// Every limit below is crossed by about 5.07 forward and a VSWR of 5/3 on
// channel 1, so all four alarms of the channel and of the totals are on; a
// second channel follows the PTT input.
Json alarmSettings() {
    // The same limits for the totals (keys "Alarm...") and channel 1 ("ChAlarm...").
    const auto crossed = [](Json& j, const std::string& prefix) {
        j[prefix + "AlarmEnable"] = "report";
        j[prefix + "AlarmForwardMin"] = 10.0;
        j[prefix + "AlarmForwardMax"] = 2.0;
        j[prefix + "AlarmVSWRMin"] = 3.0;
        j[prefix + "AlarmVSWRMax"] = 1.2;
    };
    Json doc = agentSettings();
    doc["SNMPMgrAddr"] = Json::array({"127.0.0.1"});
    doc["SNMPTrapsEnabled"] = false;
    crossed(doc, "");
    Json& mast = doc["Channels"][0];
    mast = orv::channel(true, 150000000);
    mast["ChName"] = "Mast";
    crossed(mast, "Ch");
    Json& dock = doc["Channels"][1];
    dock = orv::channel(true, 200000000);
    dock["ChName"] = "Dock";
    dock["ChPTT"] = "open";
    dock["ChPTTSelect"] = 3;
    return doc;
}

void alarmScene(orv::SimRoot& root) {
    root.scene({orv::carrier(150000000, 1000, 250)});
}

template <typename Receiver>
std::optional<std::string> waitTrap(const Receiver& rx, const std::string& oid,
                                           const std::function<bool(const std::string&)>& also =
                                               [](const std::string&) { return true; }) {
    std::optional<std::string> found;
    zr::test::waitUntil(
        [&] {
            for (const auto& t : rx.traps()) {
                if (trapName(t) == oid && also(t)) {
                    found = t;
                    return true;
                }
            }
            return false;
        },
        60s);
    return found;
}

class TrapsUdp162 : public AgentSuite {
protected:
    static void SetUpTestSuite() { startAgentService(agentOptions(alarmSettings()), alarmScene); }

    // The enterprise notifications received, in order.
    static std::vector<std::string> enterpriseTraps(const TrapReceiver& rx) {
        std::vector<std::string> out;
        for (const auto& t : rx.traps()) {
            if (trapName(t).rfind(kEnterprise + ".0.", 0) == 0) out.push_back(t);
        }
        return out;
    }

    static void expectBindings(const std::string& line, const std::string& oid,
                               const Expected& expected) {
        const auto vbs = bindingsOf(line);
        ASSERT_EQ(vbs.size(), expected.size() + 1) << line;
        EXPECT_EQ(vbs[0].oid, kTrapOid);
        EXPECT_EQ(trapName(line), oid);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(vbs[i + 1].oid, expected[i].first) << oid << " binding " << i + 1;
            EXPECT_EQ(vbs[i + 1].value, expected[i].second) << oid << " " << expected[i].first;
            EXPECT_EQ(vbs[i + 1].type, expected[i].first == n("300.1.0") ||
                                               expected[i].first == n("320.1.2")
                                           ? "STRING"
                                           : "INTEGER")
                << expected[i].first;
        }
    }
};

TEST_F(TrapsUdp162, NoneWhileDisabledThenEveryAlarmWithTheValuesOfItsRecord) {
    TrapReceiver rx(162);
    ASSERT_TRUE(rx.waitReady());

    // Traps disabled: an alarm reset lets every alarm come on again, with no
    // change bits and no notification.
    client_->clear();
    client_->resetAlarm();
    ASSERT_TRUE(client_->nextTotals([](const orv::Reading& r) { return r.fwdMax(); }, 30s));
    int passes = 0;
    ASSERT_TRUE(client_->nextTotals([&](const orv::Reading&) { return ++passes == 3; }, 30s));
    for (const auto& r : client_->readings()) EXPECT_EQ(r.changes(), 0u);
    EXPECT_TRUE(enterpriseTraps(rx).empty());

    // Enabling traps resets the alarms; they come on again in the next pass.
    client_->clear();
    ASSERT_TRUE(readWrite().set({{n("300.21.0"), "i", "2"}}).ok());
    for (unsigned k = 1; k <= 8; ++k) {
        ASSERT_TRUE(waitTrap(rx, n("0." + std::to_string(k)))) << "N.0." << k;
    }
    // The record that requested each kind: the first one carrying its bit.
    const auto requester = [&](unsigned channel, unsigned bit) {
        for (const auto& r : client_->readings()) {
            if (r.channel() == channel && (r.changes() & bit)) return std::optional<orv::Reading>(r);
        }
        return std::optional<orv::Reading>();
    };
    const auto traps = enterpriseTraps(rx);
    // Each record's notifications in the order of its change bits.
    std::vector<std::string> sensorWide, channel;
    for (const auto& t : traps) {
        const std::string k = trapName(t);
        (k < n("0.5") ? sensorWide : channel).push_back(k);
    }
    EXPECT_EQ(sensorWide, (std::vector<std::string>{n("0.1"), n("0.2"), n("0.3"), n("0.4")}));
    EXPECT_EQ(channel, (std::vector<std::string>{n("0.5"), n("0.6"), n("0.7"), n("0.8")}));

    const std::string name = "bench";
    std::map<std::string, std::string> byName;
    for (const auto& t : traps) byName[trapName(t)] = t;
    const auto totals = [&](unsigned bit, bool forward) {
        const auto r = requester(0, bit);
        EXPECT_TRUE(r) << "no totals record with bit " << bit;
        return !r ? std::string() : forward ? code(r->forward(), 10) : code(r->vswr(), 100);
    };
    expectBindings(byName[n("0.1")], n("0.1"),
                   {{n("300.1.0"), name}, {n("300.4.0"), "300"}, {n("300.5.0"), "2"}, {n("300.16.0"), totals(0x1, false)}});
    expectBindings(byName[n("0.2")], n("0.2"),
                   {{n("300.1.0"), name}, {n("300.6.0"), "120"}, {n("300.7.0"), "2"}, {n("300.16.0"), totals(0x2, false)}});
    expectBindings(byName[n("0.3")], n("0.3"),
                   {{n("300.1.0"), name}, {n("300.8.0"), "100"}, {n("300.9.0"), "2"}, {n("300.14.0"), totals(0x4, true)}});
    expectBindings(byName[n("0.4")], n("0.4"),
                   {{n("300.1.0"), name}, {n("300.10.0"), "20"}, {n("300.11.0"), "2"}, {n("300.14.0"), totals(0x8, true)}});

    const auto mast = [&](unsigned bit, bool forward) {
        const auto r = requester(1, bit);
        EXPECT_TRUE(r) << "no channel 1 record with bit " << bit;
        return !r ? std::string() : forward ? code(r->forward(), 10) : code(r->vswr(), 100);
    };
    const auto col = [](unsigned c) { return n("320.1." + std::to_string(c)); };
    const Expected head{{n("300.1.0"), name}, {col(1), "1"}, {col(2), "Mast"}};
    const auto with = [&](Expected tail) {
        Expected all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    expectBindings(byName[n("0.5")], n("0.5"), with({{col(6), "300"}, {col(7), "2"}, {col(21), mast(0x1, false)}}));
    expectBindings(byName[n("0.6")], n("0.6"), with({{col(8), "120"}, {col(9), "2"}, {col(21), mast(0x2, false)}}));
    expectBindings(byName[n("0.7")], n("0.7"), with({{col(10), "100"}, {col(11), "2"}, {col(19), mast(0x4, true)}}));
    expectBindings(byName[n("0.8")], n("0.8"), with({{col(12), "20"}, {col(13), "2"}, {col(19), mast(0x8, true)}}));
    client_->SNMPTrapsEnable(0);
}

TEST_F(TrapsUdp162, PttChangeOfAChannel) {
    TrapReceiver rx(162);
    ASSERT_TRUE(rx.waitReady());
    client_->SNMPTrapsEnable(1);
    client_->clear();
    orv::pressKey(orv::kPttKey);
    const auto on = waitTrap(rx, n("0.9"), [&](const std::string& t) {
        return t.find(n("320.1.18") + " = INTEGER: 2") != std::string::npos;
    });
    ASSERT_TRUE(on) << "no PTT notification";
    std::optional<orv::Reading> dock;
    for (const auto& r : client_->readings()) {
        if (r.channel() == 2 && (r.changes() & 0x10)) dock = r;
    }
    ASSERT_TRUE(dock);
    const auto col = [](unsigned c) { return n("320.1." + std::to_string(c)); };
    expectBindings(*on, n("0.9"),
                   {{n("300.1.0"), "bench"}, {col(1), "2"}, {col(2), "Dock"}, {col(17), "3"},
                    {col(16), "2"}, {col(18), "2"}, {col(19), code(dock->forward(), 10)},
                    {col(20), code(dock->reflected(), 10)}, {col(21), code(dock->vswr(), 100)}});
    orv::releaseKey(orv::kPttKey);
    EXPECT_TRUE(waitTrap(rx, n("0.9"), [&](const std::string& t) {
        return t.find(n("320.1.18") + " = INTEGER: 1") != std::string::npos;
    }));
    client_->SNMPTrapsEnable(0);
}

TEST_F(TrapsUdp162, EveryDestinationReceives) {
    TrapReceiver first(162);
    ASSERT_TRUE(first.waitReady());
    // A second receiver on another loopback address, same port.
    TrapReceiverAt second("127.0.0.2", 162);
    ASSERT_TRUE(second.waitReady());
    client_->SNMPManagerAddress({"127.0.0.2", "", "127.0.0.1"});
    ASSERT_TRUE(readOnly().waitValue(n("330.1.2.3"), "127.0.0.1"));
    client_->SNMPTrapsEnable(1);  // resets the alarms: they come on again
    EXPECT_TRUE(waitTrap(first, n("0.4")));
    EXPECT_TRUE(waitTrap(second, n("0.4")));
    client_->SNMPTrapsEnable(0);
}

// Two destinations with an agent started while both listen: each receives
// every notification exactly once, coldStart included.
class TrapCopiesUdp162 : public orv::SharedService {
protected:
    static void SetUpTestSuite() {
        Json doc = alarmSettings();
        doc["SNMPMgrAddr"] = Json::array({"127.0.0.1", "", "127.0.0.2"});
        // Counted by their community: other programs may send to port 162.
        doc["SNMPCommunityTrap"] = "copies-trap";
        startService(agentOptions(doc), alarmScene);
    }
};

TEST_F(TrapCopiesUdp162, EachDestinationGetsOneCopyOfEachNotification) {
    TrapReceiver first(162);
    ASSERT_TRUE(first.waitReady());
    TrapReceiverAt second("127.0.0.2", 162);
    ASSERT_TRUE(second.waitReady());
    const std::string coldStart = "1.3.6.1.6.3.1.1.5.1";
    {
        Agent agent(*root_);
        ASSERT_TRUE(agent.waitServing("rw")) << agent.output();
        client_->SNMPTrapsEnable(1);  // resets the alarms: they come on again
        for (unsigned k = 1; k <= 8; ++k) {
            const std::string kind = n("0." + std::to_string(k));
            EXPECT_TRUE(waitTrap(first, kind)) << kind;
            EXPECT_TRUE(waitTrap(second, kind)) << kind;
        }
        client_->SNMPTrapsEnable(0);
        EXPECT_EQ(agent.stop(), 0);
    }
    // The agent has ended: a marker sent now arrives after all it sent.
    const std::string marker = "1.3.6.1.4.1.32473.99";
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        const auto sent = runTool("snmptrap", {"-v", "2c", "-c", "marker",
                                               std::string(address) + ":162", "", marker});
        ASSERT_TRUE(sent.ok()) << sent.err;
    }
    ASSERT_TRUE(waitTrap(first, marker));
    ASSERT_TRUE(waitTrap(second, marker));

    const auto counts = [&](const std::vector<std::string>& lines) {
        std::map<std::string, int> byKind;
        for (const auto& t : lines) {
            if (t.find("community copies-trap|") != std::string::npos) ++byKind[trapName(t)];
        }
        return byKind;
    };
    std::map<std::string, int> expected{{coldStart, 1}};
    for (unsigned k = 1; k <= 8; ++k) expected[n("0." + std::to_string(k))] = 1;
    EXPECT_EQ(counts(first.traps()), expected);
    EXPECT_EQ(counts(second.traps()), expected);
}

// The notification log keeps the newest entries up to its limit, so that the
// agent's memory does not grow with every alarm.
class NotificationLog : public AgentSuite {
protected:
    static void SetUpTestSuite() {
        Json doc = alarmSettings();
        doc["SNMPMgrAddr"] = Json::array({"127.0.2.1"});  // nobody listens there
        startAgentService(agentOptions(doc), alarmScene);
    }
};

TEST_F(NotificationLog, KeepsAtMostItsLimitOfEntries) {
    const std::string limit = "1.3.6.1.2.1.92.1.1.1.0";    // nlmConfigGlobalEntryLimit
    const std::string logged = "1.3.6.1.2.1.92.1.2.1.0";   // nlmStatsGlobalNotificationsLogged
    const std::string logTime = "1.3.6.1.2.1.92.1.3.1.1.2";  // nlmLogTime, one per entry
    const auto vb = readOnly().value(limit);
    ASSERT_TRUE(vb);
    EXPECT_EQ(vb->value, "100");
    const auto count = [&] {
        const auto v = readOnly().value(logged);
        return v ? std::stol(v->value) : -1L;
    };
    client_->SNMPTrapsEnable(1);
    // Each alarm reset lets the eight alarms come on again, each with its
    // notification.
    for (int reset = 0; reset < 60 && count() <= 130; ++reset) {
        const long before = count();
        client_->resetAlarm();
        ASSERT_TRUE(zr::test::waitUntil([&] { return count() >= before + 8; }, 30s));
    }
    client_->SNMPTrapsEnable(0);
    ASSERT_GT(count(), 130);
    EXPECT_EQ(parseVarbinds(readOnly().bulkWalk(logTime).out).size(), 100u);
}

}  // namespace
}  // namespace agt

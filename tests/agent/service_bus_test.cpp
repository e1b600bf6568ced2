// The agent and the life of its peers: the service restarting with other
// settings, the bus refusing a question, and the bus itself going away.

#include <gmock/gmock.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "AgentDbus.hpp"
#include "AgentFixture.hpp"

namespace agt {
namespace {

using testing::HasSubstr;
using testing::Not;

struct Settings {
    std::string tag;  // communities "ro-<tag>", "rw-<tag>", "trap-<tag>"
    std::string name;
    std::uint32_t delay;
    std::vector<std::string> managers;
    std::vector<std::string> channels = {};  // names of the enabled channels 1, 2, ...
};

Json document(const Settings& s) {
    Json doc = agentSettings();
    doc["SNMPCommunityReadOnly"] = "ro-" + s.tag;
    doc["SNMPCommunityReadWrite"] = "rw-" + s.tag;
    doc["SNMPCommunityTrap"] = "trap-" + s.tag;
    doc["SensorName"] = s.name;
    doc["AlarmDelay"] = s.delay;
    doc["SNMPMgrAddr"] = s.managers;
    for (std::size_t i = 0; i < s.channels.size(); ++i) {
        doc["Channels"][i] = orv::channel(true, 150000000 + 1000000 * static_cast<std::uint32_t>(i));
        doc["Channels"][i]["ChName"] = s.channels[i];
    }
    return doc;
}

std::vector<std::string> column(const SnmpClient& client, const std::string& sub) {
    std::vector<std::string> out;
    for (const auto& vb : parseVarbinds(client.walk(n(sub)).out)) out.push_back(vb.value);
    return out;
}
std::vector<std::string> targetRows(const SnmpClient& client) { return column(client, "330.1"); }

// The service on a board of the test's own, and the agent beside it.
class AgentServiceRestart : public testing::Test {
protected:
    // The service with `settings`, then the agent, serving the read-write
    // community of those settings.
    void startBoth(const Settings& settings) {
        root_ = std::make_unique<orv::SimRoot>(agentOptions(document(settings)));
        startService("orvand");
        agent_ = std::make_unique<Agent>(*root_);
        ASSERT_TRUE(agent_->waitServing("rw-" + settings.tag)) << agent_->output();
    }
    // (Re)starts the service with the settings file as it stands.
    void startService(const std::string& name) {
        service_.reset();
        service_ = std::make_unique<orv::Orvand>(*root_, std::vector<std::string>{}, name);
        ASSERT_TRUE(service_->waitReady()) << service_->process().stderrText();
    }

    std::unique_ptr<orv::SimRoot> root_;
    std::unique_ptr<orv::Orvand> service_;
    std::unique_ptr<Agent> agent_;  // ends first, as it began last
};

// The agent keeps following the service across restarts: once the service is
// back with another settings file, the agent serves the new settings and
// refuses the communities of the old ones.
TEST_F(AgentServiceRestart, TheNewSettingsReplaceTheOldOnesOnceTheServiceIsBack) {
    const Settings first{"1", "before", 100, {"127.0.2.1"}, {"West"}};
    const Settings second{"2", "after", 2500, {"127.0.2.9", "127.0.2.10"}, {"North", "South"}};
    ASSERT_NO_FATAL_FAILURE(startBoth(first));
    EXPECT_EQ(column(SnmpClient(agent_->port(), "ro-1"), "320.1.2"),
              std::vector<std::string>{"West"});

    service_.reset();
    ASSERT_TRUE(zr::test::waitUntil(
        [&] { return agent_->output().find("went away") != std::string::npos; }, 30s))
        << agent_->output();
    root_->writeSettings(document(second));
    // While the service is away, the agent serves what it had.
    EXPECT_EQ(SnmpClient(agent_->port(), "ro-1").text(n("300.1.0")), "before");

    ASSERT_NO_FATAL_FAILURE(startService("orvand-2"));
    const SnmpClient ro(agent_->port(), "ro-2");
    ASSERT_TRUE(ro.waitValue(n("300.1.0"), "after", 60s)) << agent_->output();

    SnmpClient old(agent_->port(), "rw-1");
    old.quick = true;
    EXPECT_FALSE(old.get({n("300.1.0")}).ok());
    const auto refused = old.set({{n("300.20.0"), "i", "777"}});
    EXPECT_FALSE(refused.ok()) << refused.out;
    orv::SensorClient client;
    EXPECT_EQ(client.AlarmDelay(), 2500u);
    EXPECT_EQ(ro.integer(n("300.20.0")), 2500);
    EXPECT_EQ(targetRows(ro),
              (std::vector<std::string>{"127.0.2.9", "127.0.2.10", "", "", ""}));
    EXPECT_EQ(column(ro, "320.1.2"), (std::vector<std::string>{"North", "South"}));
    // The new read-write community writes.
    EXPECT_TRUE(SnmpClient(agent_->port(), "rw-2").set({{n("300.20.0"), "i", "2600"}}).ok());
    EXPECT_TRUE(ro.waitValue(n("300.20.0"), "2600"));
    EXPECT_EQ(client.AlarmDelay(), 2600u);
}

// Two restarts in a row, the second while the agent may still be reading the
// first: the agent ends up with the settings of the service that runs.
TEST_F(AgentServiceRestart, ARestartDuringAReloadEndsWithTheLastSettings) {
    ASSERT_NO_FATAL_FAILURE(startBoth({"1", "one", 100, {"127.0.2.1"}}));

    service_.reset();
    root_->writeSettings(document({"2", "two", 200, {"127.0.2.2"}}));
    ASSERT_NO_FATAL_FAILURE(startService("orvand-2"));
    service_.reset();
    root_->writeSettings(document({"3", "three", 300, {"127.0.2.3"}}));
    ASSERT_NO_FATAL_FAILURE(startService("orvand-3"));

    const SnmpClient ro(agent_->port(), "ro-3");
    ASSERT_TRUE(ro.waitValue(n("300.1.0"), "three", 60s)) << agent_->output();
    EXPECT_EQ(ro.integer(n("300.20.0")), 300);
    EXPECT_EQ(targetRows(ro), (std::vector<std::string>{"127.0.2.3", "", "", "", ""}));
    for (const char* community : {"ro-1", "rw-1", "ro-2", "rw-2"}) {
        SnmpClient gone(agent_->port(), community);
        gone.quick = true;
        EXPECT_FALSE(gone.get({n("300.1.0")}).ok()) << community;
    }
}

// A manager that keeps writing AlarmDelay with one community, back to back,
// on a thread of its own. Each set is counted by whether it was sent after
// `revoke()` and whether it was answered noError.
class SteadyWriter {
public:
    SteadyWriter(std::uint16_t port, const std::string& community, std::uint32_t firstValue)
        : client_(port, community) {
        client_.quick = true;
        thread_ = std::thread([this, firstValue] {
            for (std::uint32_t value = firstValue; running_; ++value) {
                const bool late = revoked_;
                const bool ok = client_.set({{n("300.20.0"), "i", std::to_string(value)}}).ok();
                (late ? (ok ? acceptedLate_ : refusedLate_) : (ok ? accepted_ : refused_))++;
            }
        });
    }
    ~SteadyWriter() { stop(); }
    void revoke() { revoked_ = true; }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    bool waitAccepted(unsigned count) {
        return zr::test::waitUntil([&] { return accepted_ >= count; }, 60s);
    }
    // Waits for `count` more refusals of sets sent after `revoke()`.
    bool waitMoreRefusedLate(unsigned count) {
        const unsigned target = refusedLate_ + count;
        return zr::test::waitUntil([&] { return refusedLate_ >= target; }, 120s);
    }
    unsigned acceptedLate() const { return acceptedLate_; }

private:
    SnmpClient client_;
    std::atomic<bool> running_{true};
    std::atomic<bool> revoked_{false};
    std::atomic<unsigned> accepted_{0}, refused_{0}, acceptedLate_{0}, refusedLate_{0};
    std::thread thread_;
};

// Another client of the service changing its name over D-Bus every few
// milliseconds, whether or not the service is there.
class NameChurn {
public:
    NameChurn() {
        thread_ = std::thread([this] {
            for (unsigned i = 0; running_;) {
                try {
                    orv::SensorClient client;
                    while (running_) {
                        client.SensorName("churn-" + std::to_string(i++ % 1000));
                        std::this_thread::sleep_for(3ms);
                    }
                } catch (const sdbus::Error&) {
                    std::this_thread::sleep_for(10ms);  // the service is away
                }
            }
        });
    }
    ~NameChurn() {
        running_ = false;
        thread_.join();
    }

private:
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// A revoked read-write community writes nothing, even while a manager keeps
// writing with it through the restart and the service's settings change all
// the time; the new community writes soon after the new service is there.
TEST_F(AgentServiceRestart, ARevokedCommunityThatKeepsWritingWritesNothing) {
    // Notifications go where nobody listens: 127.0.0.1:162 is another test's.
    const std::vector<std::string> managers{"127.0.2.1"};
    root_ = std::make_unique<orv::SimRoot>(agentOptions(document({"1", "one", 100, managers})));
    zr::test::writeFile(root_->at("/etc/mender/artifact_info"), "artifact_name=image-7\n");
    ASSERT_NO_FATAL_FAILURE(startService("orvand"));
    agent_ = std::make_unique<Agent>(*root_);
    ASSERT_TRUE(agent_->waitServing("rw-1")) << agent_->output();
    NameChurn churn;
    for (std::uint32_t k = 1; k <= 3; ++k) {
        SCOPED_TRACE("restart " + std::to_string(k));
        const std::string next = std::to_string(k + 1);
        const std::uint32_t delay = 200 * (k + 1);
        // Values of its own per round (AlarmDelay takes 0 to 10000).
        SteadyWriter writer(agent_->port(), "rw-" + std::to_string(k), 1000 * k);
        ASSERT_TRUE(writer.waitAccepted(3)) << agent_->output();

        service_.reset();
        writer.revoke();
        root_->writeSettings(document({next, "restart " + next, delay, managers}));
        ASSERT_NO_FATAL_FAILURE(startService("orvand-" + next));
        const auto owned = std::chrono::steady_clock::now();
        ASSERT_TRUE(agent_->waitServing("rw-" + next)) << agent_->output();
        const auto serving = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - owned);
        RecordProperty("new_community_ms_" + std::to_string(k), std::to_string(serving.count()));

        // No set of the old community reached the new service...
        orv::SensorClient client;
        EXPECT_EQ(client.AlarmDelay(), delay);
        // ...nor does one while the writer goes on past the change.
        ASSERT_TRUE(writer.waitMoreRefusedLate(3));
        const SnmpClient rw(agent_->port(), "rw-" + next);
        const auto written = rw.set({{n("300.20.0"), "i", std::to_string(9000 + k)}});
        EXPECT_TRUE(written.ok()) << written.err;
        ASSERT_TRUE(writer.waitMoreRefusedLate(3));
        writer.stop();
        EXPECT_EQ(writer.acceptedLate(), 0u);
        EXPECT_EQ(client.AlarmDelay(), 9000 + k);
    }
    // Each restart was read once: the reads' record shows once in all.
    const std::string out = agent_->output();
    EXPECT_EQ(occurrences(out, "gives \"image-7\""), 1u) << out;
    EXPECT_EQ(occurrences(out, "settings of com.quorv.Sensor.zr20 reloaded"), 4u) << out;

    // An agent that starts while the settings keep changing serves too.
    Agent second(*root_);
    EXPECT_TRUE(second.waitServing("rw-4")) << second.output();
}

// A new owner of the service's name whose settings cannot be read (here a
// bare connection with the name and no objects): the agent goes on serving
// what it had and reads again until a service answers.
TEST_F(AgentServiceRestart, SettingsThatCannotBeReadKeepTheOldOnesUntilAServiceAnswers) {
    ASSERT_NO_FATAL_FAILURE(startBoth({"1", "one", 100, {"127.0.2.1"}}));
    service_.reset();
    root_->writeSettings(document({"2", "two", 200, {"127.0.2.2"}}));

    auto impostor = sdbus::createSystemBusConnection("com.quorv.Sensor.zr20");
    ASSERT_TRUE(zr::test::waitUntil(
        [&] { return agent_->output().find("could not be read") != std::string::npos; }, 30s))
        << agent_->output();
    const SnmpClient old(agent_->port(), "rw-1");
    EXPECT_EQ(old.text(n("300.1.0")), "one");
    impostor.reset();

    ASSERT_NO_FATAL_FAILURE(startService("orvand-2"));
    const SnmpClient ro(agent_->port(), "ro-2");
    ASSERT_TRUE(ro.waitValue(n("300.1.0"), "two", 60s)) << agent_->output();
    EXPECT_EQ(ro.integer(n("300.20.0")), 200);
    SnmpClient gone(agent_->port(), "rw-1");
    gone.quick = true;
    EXPECT_FALSE(gone.get({n("300.1.0")}).ok());
}

// The instance in force killed while its sets are refused (stopped, then
// SIGKILL), with a manager writing all along: every set answers commitFailed,
// the agent says once that the instance left the bus and never that it
// answers, and the next instance is written once its settings are in force.
TEST_F(AgentServiceRestart, AStoppedInstanceThatIsKilledLeftTheBusAndDoesNotAnswerAgain) {
    ASSERT_NO_FATAL_FAILURE(startBoth({"1", "one", 100, {"127.0.2.1"}}));
    const SnmpClient rw(agent_->port(), "rw-1");
    const auto records = [&](const std::string& part) {
        return occurrences(agent_->output(), part);
    };
    const std::string onBus = "is on the bus as ";
    const std::string out = agent_->output();
    const auto at = out.rfind(onBus);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string instance =
        out.substr(at + onBus.size(), out.find(';', at) - at - onBus.size());
    const std::string stalled = "set: com.quorv.Sensor.zr20 does not answer";
    const std::string back = "set: com.quorv.Sensor.zr20 answers again";
    const std::string left = "set: com.quorv.Sensor.zr20 (" + instance + ") left the bus";

    service_->process().terminate(SIGSTOP);
    const auto first = rw.set({{n("300.20.0"), "i", "4999"}});
    EXPECT_EQ(first.reason(), "commitFailed") << first.err;
    ASSERT_EQ(records(stalled), 1u) << agent_->output();

    // A manager that writes back to back through the kill.
    std::mutex mutex;
    std::vector<std::string> reasons;
    std::atomic<bool> writing{true};
    std::thread manager([&] {
        for (int i = 0; writing; ++i) {
            const auto r = rw.set({{n("300.20.0"), "i", std::to_string(5000 + i)}});
            std::lock_guard<std::mutex> lock(mutex);
            reasons.push_back(r.ok() ? "noError" : r.reason().empty() ? r.err : r.reason());
        }
    });
    const auto answered = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return reasons.size();
    };
    const auto waitMore = [&](std::size_t count) {
        const std::size_t target = answered() + count;
        return zr::test::waitUntil([&] { return answered() >= target; }, 60s);
    };
    const bool refusedBefore = waitMore(3);
    service_->process().terminate(SIGKILL);
    const bool ended = service_->process().wait(20s).has_value();
    const bool said = zr::test::waitUntil([&] { return records(left) >= 1; }, 30s);
    const bool refusedAfter = waitMore(3);
    writing = false;
    manager.join();
    ASSERT_TRUE(refusedBefore && ended && refusedAfter) << agent_->output();
    EXPECT_TRUE(said) << agent_->output();
    EXPECT_EQ(reasons, std::vector<std::string>(reasons.size(), "commitFailed"));
    EXPECT_EQ(records(stalled), 1u) << agent_->output();
    EXPECT_EQ(records(back), 0u) << agent_->output();
    EXPECT_EQ(records(left), 1u) << agent_->output();

    // Nothing of those sets reached the settings; the next instance is written.
    ASSERT_NO_FATAL_FAILURE(startService("orvand-2"));
    orv::SensorClient client;
    EXPECT_EQ(client.AlarmDelay(), 100u);
    const auto written = [&] { return rw.set({{n("300.20.0"), "i", "4444"}}).ok(); };
    ASSERT_TRUE(zr::test::waitUntil(written, 60s)) << agent_->output();
    EXPECT_EQ(client.AlarmDelay(), 4444u);
    EXPECT_EQ(records(stalled), 1u);
    EXPECT_EQ(records(back), 0u) << agent_->output();
    EXPECT_EQ(records(left), 1u);
}

// The service's state file as the stand-in keeps it.
Json stateOf(const std::string& path) { return Json::parse(zr::test::readFile(path)); }
// Its entries named in `keys`.
Json stateOf(const std::string& path, const Json& keys) {
    const Json all = stateOf(path);
    Json some = Json::object();
    for (const auto& [key, value] : keys.items()) some[key] = all.at(key);
    return some;
}

// A service killed while it writes a SET's value (the stand-in stores it in
// its file and dies before replying): the outcome is unknown to the agent,
// so the manager hears undoFailed, and the values that reached the file are
// what the restarted service serves when the manager reads back. The put-
// backs reach nobody, and the writes after the cut one are never made.
TEST(AgentServiceKilledInASet, TheSetAnswersUndoFailedAndTheStoredValuesStay) {
    // SNMP binding, the property it writes, its value there.
    struct Write {
        std::array<std::string, 3> binding;
        std::string property;
        Json value;
    };
    const Write name{{n("300.1.0"), "s", "after"}, "SensorName", "after"};
    const Write delay{{n("300.20.0"), "i", "777"}, "AlarmDelay", 777};
    const Write vswr{{n("300.4.0"), "i", "150"}, "VSWRMin", 1.5};
    const Write threshold{{n("300.33.0"), "i", "250"}, "MinSignalThreshold", 2.5};
    struct Case {
        std::string name;
        std::vector<Write> writes;  // in binding order
        std::size_t cut;            // the write the service dies in
    };
    const Case cases[] = {
        {"one value", {delay}, 0},
        {"four values, cut in the second", {name, delay, vswr, threshold}, 1},
        {"four values, cut in the last", {name, delay, vswr, threshold}, 3},
    };
    orv::SimRoot root(agentOptions());
    Agent agent(root);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        // Communities of each case's own: a case's sets reach its own instance.
        const std::string tag = std::to_string(k);
        const Json initial{{"SNMPCommunityReadOnly", "ro-" + tag},
                           {"SNMPCommunityReadWrite", "rw-" + tag},
                           {"SensorName", "before"},
                           {"AlarmDelay", 100},
                           {"VSWRMin", 1.2},
                           {"MinSignalThreshold", 0.5}};
        const std::string state = root.path() + "/state-" + tag + ".json";
        zr::test::writeFile(state, initial.dump());
        Json expected = initial;
        for (std::size_t i = 0; i <= c.cut; ++i) expected[c.writes[i].property] = c.writes[i].value;

        auto dying = std::make_unique<ServiceStandIn>(state, root.path(), "dying-" + tag,
                                                      c.writes[c.cut].property);
        ASSERT_FALSE(dying->waitOwner().empty()) << dying->process().stderrText();
        ASSERT_TRUE(agent.waitServing("rw-" + tag)) << agent.output();
        const SnmpClient rw(agent.port(), "rw-" + tag);
        const SnmpClient ro(agent.port(), "ro-" + tag);
        std::vector<std::array<std::string, 3>> bindings;
        for (const Write& w : c.writes) bindings.push_back(w.binding);
        const ToolResult r = rw.set(bindings);
        EXPECT_EQ(r.reason(), "undoFailed") << r.out << r.err;
        EXPECT_THAT(r.err, HasSubstr("Failed object: ." + c.writes[c.cut].binding[0])) << r.err;
        EXPECT_EQ(dying->process().wait(20s), 128 + SIGKILL);
        EXPECT_EQ(stateOf(state, expected), expected);

        // The restarted service reads the file; the manager reads back.
        dying.reset();
        ServiceStandIn restarted(state, root.path(), "restarted-" + tag);
        ASSERT_FALSE(restarted.waitOwner().empty()) << restarted.process().stderrText();
        ASSERT_TRUE(ro.waitValue(n("300.20.0"), "777", 60s)) << agent.output();
        EXPECT_EQ(ro.text(n("300.1.0")), expected["SensorName"].get<std::string>());
        EXPECT_EQ(ro.integer(n("300.4.0")), std::lround(expected["VSWRMin"].get<double>() * 100));
        EXPECT_EQ(ro.integer(n("300.33.0")),
                  std::lround(expected["MinSignalThreshold"].get<double>() * 100));
        EXPECT_EQ(stateOf(state, expected), expected);
    }
}

// A new instance that takes over the name from a silent one that was killed,
// before the agent's probe has found the old one gone (here at once: the new
// one waits for the name): the agent closes the old instance's episode once,
// with the record that it left the bus, and never says that it answers.
TEST(AgentServiceTakeover, ANewInstanceClosesTheSilentOnesEpisodeOnce) {
    orv::SimRoot root(agentOptions());
    const std::string state = root.path() + "/state.json";
    zr::test::writeFile(state, Json{{"AlarmDelay", 100}}.dump());
    ServiceStandIn first(state, root.path(), "first");
    const std::string old = first.waitOwner();
    ASSERT_FALSE(old.empty()) << first.process().stderrText();
    Agent agent(root);
    ASSERT_TRUE(agent.waitServing("rw")) << agent.output();
    ServiceStandIn second(state, root.path(), "second");
    ASSERT_TRUE(second.waitQueued()) << second.process().stderrText();

    const auto records = [&](const std::string& part) { return occurrences(agent.output(), part); };
    const std::string stalled = "set: com.quorv.Sensor.zr20 does not answer";
    const std::string back = "set: com.quorv.Sensor.zr20 answers again";
    const std::string left = "set: com.quorv.Sensor.zr20 (" + old + ") left the bus";
    const SnmpClient rw(agent.port(), "rw");
    first.process().terminate(SIGSTOP);
    EXPECT_EQ(rw.set({{n("300.20.0"), "i", "4999"}}).reason(), "commitFailed");
    ASSERT_EQ(records(stalled), 1u) << agent.output();

    // The manager writes back to back through the kill; the sets are refused
    // at once until the new instance's settings are in force.
    first.process().terminate(SIGKILL);
    ASSERT_FALSE(second.waitOwner().empty()) << second.process().stderrText();
    ASSERT_TRUE(zr::test::waitUntil([&] { return rw.set({{n("300.20.0"), "i", "4444"}}).ok(); },
                                    60s))
        << agent.output();
    EXPECT_EQ(stateOf(state)["AlarmDelay"], 4444);
    EXPECT_EQ(records(left), 1u) << agent.output();
    // Later sets to the new instance leave the closed episode alone.
    EXPECT_TRUE(rw.set({{n("300.20.0"), "i", "4445"}}).ok());
    const std::string out = agent.output();
    EXPECT_EQ(occurrences(out, "left the bus"), 1u) << out;
    EXPECT_EQ(occurrences(out, left), 1u) << out;
    EXPECT_EQ(occurrences(out, stalled), 1u) << out;
    EXPECT_EQ(occurrences(out, back), 0u) << out;
}

// The bus refusing the question for the service's owner (by its policy here,
// until the test lifts it): the agent asks again after a pause, not at once,
// with one record for the whole episode, and serves once it has the answer.
TEST(AgentOwnerQuestion, ARefusedQuestionIsAskedAgainAfterAPauseWithOneRecord) {
    // The private bus replaces the shared one in this process for a while.
    zr::test::ScopedEnv sharedBus("DBUS_SYSTEM_BUS_ADDRESS",
                                  zr::test::sharedTestBus().address().c_str());
    // The test watches the bus with a monitor, which the policy must allow.
    const std::string monitoring =
        "<policy context=\"default\"><allow send_destination=\"org.freedesktop.DBus\" "
        "send_interface=\"org.freedesktop.DBus.Monitoring\"/></policy>";
    zr::test::TestBus bus(
        monitoring +
        "<policy context=\"mandatory\"><deny send_destination=\"org.freedesktop.DBus\" "
        "send_interface=\"org.freedesktop.DBus\" send_member=\"GetNameOwner\"/></policy>");
    orv::SimRoot root(agentOptions());
    orv::Orvand service(root, std::vector<std::string>{}, "orvand", bus.address());
    ASSERT_TRUE(service.waitReady()) << service.process().stderrText();
    // Every question for an owner on the bus from here on; the monitor is
    // ready once it has been told that it lost its own name.
    zr::test::TempDir logs;
    zr::test::Process monitor("dbus-monitor", {"--address", bus.address(), "member='GetNameOwner'"},
                              {}, logs.path(), "dbus-monitor");
    ASSERT_TRUE(zr::test::waitUntil(
        [&] { return monitor.stdoutText().find("member=NameLost") != std::string::npos; }, 30s))
        << monitor.stderrText();

    const auto asked = [&] { return occurrences(monitor.stdoutText(), "member=GetNameOwner"); };
    const auto start = std::chrono::steady_clock::now();
    Agent agent(root, std::nullopt, "zi20viriz", {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});
    // Refused three times: the first question and two more.
    ASSERT_TRUE(zr::test::waitUntil([&] { return asked() >= 3; }, 60s)) << agent.output();
    bus.setPolicy(monitoring);
    ASSERT_TRUE(agent.waitServing("rw")) << agent.output();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    const std::string out = agent.output();
    EXPECT_EQ(occurrences(out, "owner of com.quorv.Sensor.zr20 unknown"), 1u) << out;
    EXPECT_THAT(out, HasSubstr("unknown (org.freedesktop.DBus.Error.AccessDenied)"));
    // The first question, the answered one and one per pause between them.
    EXPECT_LE(asked(), 2 + static_cast<std::size_t>(elapsed / NameOwnerWatch::kRetryDelay));
}

// A lost bus (a bus restart, or the bus dropping the agent) ends the agent
// with a record and status 1 for systemd to restart it, never an abort;
// while serving and while still waiting for the service.
TEST(AgentBusLoss, EndsWithARecordAndStatusOne) {
    for (const bool withService : {true, false}) {
        SCOPED_TRACE(withService ? "serving" : "waiting for the service");
        // The private bus replaces the shared one in this process for a while.
        zr::test::ScopedEnv sharedBus("DBUS_SYSTEM_BUS_ADDRESS",
                                      zr::test::sharedTestBus().address().c_str());
        auto bus = std::make_unique<zr::test::TestBus>();
        orv::SimRoot root(agentOptions());
        std::unique_ptr<orv::Orvand> service;
        if (withService) {
            service = std::make_unique<orv::Orvand>(root, std::vector<std::string>{}, "orvand",
                                                    bus->address());
            ASSERT_TRUE(service->waitReady()) << service->process().stderrText();
        }
        Agent agent(root, std::nullopt, "zi20viriz", {{"DBUS_SYSTEM_BUS_ADDRESS", bus->address()}});
        if (withService) {
            ASSERT_TRUE(agent.waitServing("rw")) << agent.output();
        } else {
            ASSERT_TRUE(zr::test::waitUntil(
                [&] {
                    return agent.output().find("main: waiting for the service") !=
                           std::string::npos;
                },
                60s))
                << agent.output();
        }

        bus.reset();
        const auto status = agent.process().wait(30s);
        ASSERT_TRUE(status.has_value()) << "kept running without its bus\n" << agent.output();
        EXPECT_EQ(*status, 1) << agent.output();
        EXPECT_THAT(agent.output(), HasSubstr("main: lost the D-Bus connection"));
        EXPECT_THAT(agent.output(), Not(HasSubstr("terminate called")));
    }
}

}  // namespace
}  // namespace agt

// Start-up, identity, the standard groups and the end of zi20viriz.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "AgentFixture.hpp"
#include "FactorySettings.hpp"
#include "FileUtil.hpp"

namespace agt {
namespace {

constexpr const char* kEngineBoots = "1.3.6.1.6.3.10.2.1.2.0";
constexpr const char* kDefaultFirmware = "quorv-zr20-xxxxxxx-0.0.yyyymmdd.n";

// Shares orvand and its board; each test runs agents of its own.
class AgentStartup : public orv::SharedService {
protected:
    static void SetUpTestSuite() { startService(agentOptions()); }
};

TEST_F(AgentStartup, ServesTheSettingsCommunityAndTheSystemGroup) {
    Agent agent(*root_);
    ASSERT_TRUE(agent.waitServing("rw")) << agent.output();
    // sysContact, sysName and sysLocation: empty, not the library's
    // defaults (a contact, the host name, a location).
    const std::vector<std::string> unset{"1.3.6.1.2.1.1.4.0", "1.3.6.1.2.1.1.5.0",
                                         "1.3.6.1.2.1.1.6.0"};
    const auto r = SnmpClient(agent.port(), "ro")
                       .get({"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.2.0", "1.3.6.1.2.1.1.7.0",
                             n("300.3.0"), unset[0], unset[1], unset[2]});
    ASSERT_TRUE(r.ok()) << r.err;
    auto vbs = parseVarbinds(r.out);
    ASSERT_EQ(vbs.size(), 7u) << r.out;
    EXPECT_EQ(vbs[0].value.rfind("Net-SNMPv", 0), 0u) << vbs[0].value;
    EXPECT_NE(vbs[0].value.find(" Quorv zr20 Agent"), std::string::npos) << vbs[0].value;
    EXPECT_EQ(vbs[1].value, ".1.3.6.1.4.1.32473");
    EXPECT_EQ(vbs[2].value, "10");
    EXPECT_EQ(vbs[3].value, orv::kSerial);
    for (std::size_t i = 4; i < 7; ++i) {
        EXPECT_EQ(vbs[i].type, "STRING") << r.out;
        EXPECT_EQ(vbs[i].value, "") << r.out;
    }
    // And they stay so: no manager writes them.
    const SnmpClient rw(agent.port(), "rw");
    EXPECT_EQ(rw.set({{unset[0], "s", "x"}, {unset[1], "s", "x"}, {unset[2], "s", "x"}}).reason(),
              "noAccess");
    vbs = parseVarbinds(rw.get(unset).out);
    ASSERT_EQ(vbs.size(), 3u);
    for (const auto& vb : vbs) EXPECT_EQ(vb.value, "") << vb.oid;
    // The factory community is not served once the settings are applied.
    SnmpClient factory(agent.port(), "xkuafa");
    factory.quick = true;
    EXPECT_FALSE(factory.get({"1.3.6.1.2.1.1.1.0"}).ok());
    EXPECT_NE(agent.output().find("main: SNMP listen port " + std::to_string(agent.port())),
              std::string::npos)
        << agent.output();
}

TEST_F(AgentStartup, EngineBootsRiseAcrossRestarts) {
    long first = 0;
    {
        Agent agent(*root_);
        ASSERT_TRUE(agent.waitServing("rw")) << agent.output();
        const auto boots = SnmpClient(agent.port(), "rw").integer(kEngineBoots);
        ASSERT_TRUE(boots);
        first = *boots;
        EXPECT_EQ(agent.stop(), 0);
    }
    // A kill leaves no chance to save at the end: the raise was saved at start.
    Agent killed(*root_);
    ASSERT_TRUE(killed.waitServing("rw")) << killed.output();
    EXPECT_EQ(SnmpClient(killed.port(), "rw").integer(kEngineBoots), first + 1);
    EXPECT_EQ(killed.stop(SIGKILL), 128 + SIGKILL);
    Agent third(*root_);
    ASSERT_TRUE(third.waitServing("rw")) << third.output();
    EXPECT_EQ(SnmpClient(third.port(), "rw").integer(kEngineBoots), first + 2);
    // The agent's state lives below the board's root, not in the system's.
    EXPECT_TRUE(zr::file::exists(root_->at("/var/lib/zi20viriz/zi20viriz.conf")));
}

// The boot counter and engine ID as the agent stored them.
struct StoredState {
    long long boots = -1;
    std::string engineId;  // "0x..."
};

StoredState storedState(const orv::SimRoot& root) {
    StoredState state;
    const auto text = zr::file::readAll(root.at("/var/lib/zi20viriz/zi20viriz.conf"));
    if (!text) return state;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key, value;
        if (!(words >> key >> value)) continue;
        if (key == "engineBoots") state.boots = std::stoll(value);
        if (key == "oldEngineID") state.engineId = value;
    }
    return state;
}

void storeState(const orv::SimRoot& root, const std::string& text) {
    zr::test::writeFile(root.at("/var/lib/zi20viriz/zi20viriz.conf"), text);
}

// snmpEngineID as "0x..." (the tools print its octets in hex, 16 a line).
std::optional<std::string> servedEngineId(std::uint16_t port) {
    const auto r = SnmpClient(port, "rw").get({"1.3.6.1.6.3.10.2.1.1.0"});
    const auto at = r.out.find("Hex-STRING: ");
    if (!r.ok() || at == std::string::npos) return std::nullopt;
    std::istringstream octets(r.out.substr(at + 12));
    std::string id = "0x", octet;
    while (octets >> octet) {
        for (char c : octet) id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return id;
}

TEST_F(AgentStartup, OnlyAStartThatOwnsItsPortRaisesTheBootCounterAndNoExitLowersIt) {
    Agent first(*root_);
    ASSERT_TRUE(first.waitServing("rw")) << first.output();
    const long long boots = storedState(*root_).boots;
    ASSERT_GT(boots, 0);
    EXPECT_EQ(SnmpClient(first.port(), "rw").integer(kEngineBoots), boots);

    // A start on the busy port fails and leaves the count as it was.
    {
        Agent busy(*root_, std::vector<std::string>{std::to_string(first.port())}, "busy");
        EXPECT_EQ(busy.process().wait(30s), 1) << busy.output();
    }
    EXPECT_EQ(storedState(*root_).boots, boots);

    // A second agent on a port of its own saves the next count; the first
    // one's exit must not put its older count back.
    Agent second(*root_);
    ASSERT_TRUE(second.waitServing("rw")) << second.output();
    EXPECT_EQ(storedState(*root_).boots, boots + 1);
    EXPECT_EQ(first.stop(), 0);
    EXPECT_EQ(storedState(*root_).boots, boots + 1);
    EXPECT_EQ(second.stop(), 0);

    Agent third(*root_);
    ASSERT_TRUE(third.waitServing("rw")) << third.output();
    EXPECT_EQ(SnmpClient(third.port(), "rw").integer(kEngineBoots), boots + 2);
    EXPECT_EQ(storedState(*root_).boots, boots + 2);
}

TEST_F(AgentStartup, BootCounterStaysAtItsCeiling) {
    const std::string id = "0x80001f8880a3a6e2656225206b00000000";
    storeState(*root_, "engineBoots 2147483647\noldEngineID " + id + "\n");
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        Agent agent(*root_);
        ASSERT_TRUE(agent.waitServing("rw")) << agent.output();
        EXPECT_EQ(SnmpClient(agent.port(), "rw").integer(kEngineBoots), 2147483647L);
        EXPECT_EQ(servedEngineId(agent.port()), id);
        EXPECT_EQ(storedState(*root_).boots, 2147483647LL);
    }
}

TEST_F(AgentStartup, AnUnusableStoredEngineIdIsReplacedBySoundOne) {
    for (const std::string& stored :
         std::vector<std::string>{"0x", "0x8000", "0x" + std::string(66, 'a')}) {
        SCOPED_TRACE(stored);
        storeState(*root_, "engineBoots 7\noldEngineID " + stored + "\n");
        std::string id;
        {
            Agent agent(*root_);
            ASSERT_TRUE(agent.waitServing("rw")) << agent.output();
            EXPECT_NE(agent.output().find("main: the stored engine ID \"" + stored +
                                          "\" is unusable"),
                      std::string::npos)
                << agent.output();
            const auto served = servedEngineId(agent.port());
            ASSERT_TRUE(served);
            id = *served;
            // Our enterprise, format "octets", 12 random octets.
            EXPECT_EQ(id.size(), 2u + 2 * 17) << id;
            EXPECT_EQ(id.substr(0, 12), "0x80007ed905") << id;
            EXPECT_EQ(storedState(*root_).engineId, id);
            EXPECT_EQ(SnmpClient(agent.port(), "rw").integer(kEngineBoots), 8);
        }
        // The new ID is kept from then on.
        Agent again(*root_);
        ASSERT_TRUE(again.waitServing("rw")) << again.output();
        EXPECT_EQ(servedEngineId(again.port()), id);
        EXPECT_EQ(again.output().find("is unusable"), std::string::npos) << again.output();
    }
}

TEST_F(AgentStartup, APersistentFileThatIsNoRegularFileEndsTheStart) {
    const std::string path = root_->at("/var/lib/zi20viriz/zi20viriz.conf");
    ASSERT_TRUE(zr::file::makeDirectories(root_->at("/var/lib/zi20viriz")));
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    Agent agent(*root_);
    const auto status = agent.process().wait(30s);
    ::unlink(path.c_str());
    ASSERT_TRUE(status) << "the start blocks on the FIFO";
    EXPECT_EQ(*status, 1);
    EXPECT_NE(agent.output().find(path + " is no regular file"), std::string::npos)
        << agent.output();
    EXPECT_NE(agent.output().find("main: Error loading snmpEngineBoots counter (status) -3"),
              std::string::npos)
        << agent.output();
}

// The library's environment variables would bring in a configuration and a
// persistent state of their own; the agent keeps to its directories.
TEST_F(AgentStartup, TheLibrarysEnvironmentVariablesAreIgnored) {
    zr::test::TempDir foreign;
    const std::string lines =
        "rwcommunity injected\n"
        "com2sec injsec default injected2\n"
        "group injgroup v2c injsec\n"
        "view all included .1\n"
        "access injgroup \"\" any noauth exact all all none\n"
        "syslocation Injected place\n";
    for (const char* file : {"zi20viriz.conf", "snmp.conf", "zi20viriz.local.conf"}) {
        zr::test::writeFile(foreign / file, lines);
    }
    const std::map<std::string, std::string> env{
        {"SNMPCONFPATH", foreign.path()},
        {"SNMP_PERSISTENT_DIR", foreign / "persist"},
        {"SNMP_PERSISTENT_FILE", foreign / "persist.conf"},
        {"MIBS", "ALL"},
        {"MIBDIRS", foreign.path()}};
    long long boots = -1;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        Agent agent(*root_, std::nullopt, "zi20viriz", env);
        ASSERT_TRUE(agent.waitServing("rw")) << agent.output();
        for (const char* community : {"injected", "injected2"}) {
            SnmpClient injected(agent.port(), community);
            injected.quick = true;
            EXPECT_FALSE(injected.get({"1.3.6.1.2.1.1.3.0"}).ok()) << community;
        }
        const auto location = SnmpClient(agent.port(), "rw").value("1.3.6.1.2.1.1.6.0");
        ASSERT_TRUE(location);
        EXPECT_EQ(location->value.find("Injected"), std::string::npos) << location->value;
        const auto served = SnmpClient(agent.port(), "rw").integer(kEngineBoots);
        ASSERT_TRUE(served);
        if (start == 1) {
            EXPECT_EQ(*served, boots + 1);
        }
        boots = *served;
        EXPECT_EQ(storedState(*root_).boots, boots);
    }
    EXPECT_FALSE(zr::file::exists(foreign / "persist"));
    EXPECT_FALSE(zr::file::exists(foreign / "persist.conf"));
}

TEST_F(AgentStartup, FirmwareVersionFromTheArtifactFile) {
    const struct {
        std::optional<std::string> file;
        std::string version;
    } cases[] = {
        {"artifact_name=image-1.2\nsecond=line\n", "image-1.2"},
        {"image\n", "image"},
        {"a=b=c", "b=c"},
        {"", ""},
        {std::nullopt, kDefaultFirmware},
        // The value is taken before it is bounded to 255 bytes.
        {"artifact_name_" + std::string(300, 'x') + "=image-9\n", "image-9"},
        {"artifact_name=" + std::string(300, 'v') + "\n", std::string(255, 'v')},
        // A first line beyond a megabyte is not read at all.
        {"artifact_name=" + std::string(2 << 20, 'w') + "\n", kDefaultFirmware},
    };
    const std::string path = root_->at("/etc/mender/artifact_info");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version.substr(0, 20));
        ::unlink(path.c_str());
        if (c.file) zr::test::writeFile(path, *c.file);
        Agent agent(*root_);
        ASSERT_TRUE(agent.waitServing("rw")) << agent.output();
        EXPECT_EQ(SnmpClient(agent.port(), "ro").text(n("522.0")), c.version);
    }
}

// The version line is logged as read; a byte outside UTF-8 or a carriage
// return in it reaches the log escaped.
TEST_F(AgentStartup, TheFirmwareVersionLineIsLoggedEscaped) {
    const std::string value = "image\xFF\r" + zr::test::kForgedRecord;
    const std::string logged = "image\\xFF\\r" + zr::test::kForgedRecord;
    const std::string path = root_->at("/etc/mender/artifact_info");
    zr::test::writeFile(path, "artifact_name=" + value + "\n");
    Agent agent(*root_);
    const bool serving = agent.waitServing("rw");
    ::unlink(path.c_str());
    ASSERT_TRUE(serving) << agent.output();
    const std::string output = agent.output();
    EXPECT_NE(output.find("main: firmware version line \"artifact_name=" + logged + "\" gives \"" +
                          logged + "\"\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find('\xFF'), std::string::npos);
    EXPECT_EQ(output.find('\r'), std::string::npos);
}

TEST_F(AgentStartup, StopsOnSigtermAndSigint) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Agent agent(*root_);
        ASSERT_TRUE(agent.waitServing("rw")) << agent.output();
        const auto status = agent.stop(sig, 15s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_EQ(*status, 0) << agent.output();
        EXPECT_NE(agent.process().stdoutText().find("\nUser abort\n"), std::string::npos)
            << agent.output();
    }
}

TEST_F(AgentStartup, AServiceThatDoesNotAnswerIsWaitedForAndServedOnceItDoes) {
    // A stopped service takes the agent's first read and never answers it:
    // the read must time out and be retried, not hold the SNMP thread.
    const pid_t service = service_->process().pid();
    ASSERT_EQ(::kill(service, SIGSTOP), 0);
    Agent agent(*root_);
    const bool waited = zr::test::waitUntil(
        [&] { return agent.output().find("main: waiting for the service") != std::string::npos; },
        120s);
    ::kill(service, SIGCONT);
    ASSERT_TRUE(waited) << agent.output();
    ASSERT_TRUE(agent.waitServing("rw")) << agent.output();
    EXPECT_NE(agent.output().find("main: service com.quorv.Sensor.zr20 found"), std::string::npos)
        << agent.output();
}

TEST_F(AgentStartup, BusyPortEndsWithStatusOne) {
    // A port held by another socket, and a port held by a running agent.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string busy = std::to_string(ntohs(addr.sin_port));

    Agent first(*root_);
    ASSERT_TRUE(first.waitServing("rw")) << first.output();
    for (const std::string& port : {busy, std::to_string(first.port())}) {
        SCOPED_TRACE(port);
        Agent second(*root_, std::vector<std::string>{port}, "second");
        const auto status = second.process().wait(30s);
        ASSERT_TRUE(status) << second.output();
        EXPECT_EQ(*status, 1);
        EXPECT_NE(second.output().find("main: SNMP port init failed"), std::string::npos)
            << second.output();
    }
    ::close(fd);
    EXPECT_TRUE(first.process().running());
}

TEST_F(AgentStartup, PortArgumentIsTakenModulo65536) {
    // strtol with trailing text ignored, then modulo 65536.
    const std::uint16_t port = freeUdpPort();
    Agent agent(*root_, std::vector<std::string>{" " + std::to_string(port + 65536) + "xyz"});
    ASSERT_TRUE(SnmpClient(port, "rw").waitValue(n("300.3.0"), orv::kSerial, 60s))
        << agent.output();
}

// Receives on UDP port 162, where notifications go.
class AgentColdStartUdp162 : public orv::SharedService {
protected:
    static void SetUpTestSuite() { startService(agentOptions()); }
};

TEST_F(AgentColdStartUdp162, GoesToTheConfiguredDestinationsElseToTheLocalFallback) {
    const std::string coldStart = ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.6.3.1.1.5.1";
    const std::string factory = std::string("community ") + zr::factory::kDefaultCommunity;
    TrapReceiver receiver(162);
    ASSERT_TRUE(receiver.waitReady());
    // A configured destination, after an empty entry.
    client_->SNMPManagerAddress({"", "127.0.0.1"});
    {
        Agent agent(*root_);
        ASSERT_TRUE(agent.waitServing("rw")) << agent.output();
        EXPECT_TRUE(receiver.waitFor({"community trap|", coldStart})) << agent.output();
    }
    // Another destination only: nothing for 127.0.0.1.
    client_->SNMPManagerAddress({"127.0.2.7"});
    {
        Agent agent(*root_);
        ASSERT_TRUE(agent.waitServing("rw")) << agent.output();
    }
    // None: the local fallback, under the factory community whatever the
    // configured trap community is.
    client_->SNMPCommunityTrap("fallback-trap");
    client_->SNMPManagerAddress({});
    {
        Agent agent(*root_);
        ASSERT_TRUE(agent.waitServing("rw")) << agent.output();
        EXPECT_TRUE(receiver.waitFor({factory + "|", coldStart})) << agent.output();
    }
    client_->SNMPCommunityTrap("trap");
    // Each arrived once, with the two bindings of every notification only.
    std::vector<std::string> senders;
    for (const auto& t : receiver.traps()) {
        if (t.find(coldStart) == std::string::npos) continue;
        const auto bar = t.find('|');
        senders.push_back(t.substr(0, bar));
        std::string text = t.substr(bar + 1);
        std::replace(text.begin(), text.end(), '\t', '\n');
        const auto vbs = parseVarbinds(text);
        ASSERT_EQ(vbs.size(), 2u) << t;
        EXPECT_EQ(vbs[0].oid, "1.3.6.1.2.1.1.3.0") << t;
        EXPECT_EQ(vbs[0].type, "Timeticks") << t;
        EXPECT_EQ(vbs[1].oid, "1.3.6.1.6.3.1.1.4.1.0") << t;
        EXPECT_EQ(vbs[1].value, ".1.3.6.1.6.3.1.1.5.1") << t;
    }
    EXPECT_EQ(senders, (std::vector<std::string>{"TRAP2, SNMP v2c, community trap",
                                                 "TRAP2, SNMP v2c, " + factory}));
}

// Without the service: the agent waits, serving nothing, until it comes;
// a set while the service is away fails and the agent goes on serving.
TEST(AgentWithoutService, WaitsForTheServiceAndSurvivesItsLoss) {
    orv::SimRoot root(agentOptions());
    Agent agent(root);
    SnmpClient probe(agent.port(), "rw");
    probe.quick = true;
    SnmpClient factory(agent.port(), "xkuafa");
    factory.quick = true;
    ASSERT_TRUE(zr::test::waitUntil(
        [&] { return agent.output().find("main: waiting for the service") != std::string::npos; },
        60s))
        << agent.output();
    EXPECT_FALSE(probe.get({"1.3.6.1.2.1.1.3.0"}).ok());
    EXPECT_FALSE(factory.get({"1.3.6.1.2.1.1.3.0"}).ok());
    ASSERT_TRUE(agent.process().running());

    {
        orv::Orvand service(root);
        ASSERT_TRUE(service.waitReady()) << service.process().stderrText();
        ASSERT_TRUE(agent.waitServing("rw")) << agent.output();
        EXPECT_EQ(SnmpClient(agent.port(), "ro").text(n("300.1.0")), "bench");
    }
    // The service is gone now, and the agent knows.
    ASSERT_TRUE(zr::test::waitUntil(
        [&] { return agent.output().find("went away") != std::string::npos; }, 30s))
        << agent.output();
    const SnmpClient rw(agent.port(), "rw");
    for (int i = 0; i < 2; ++i) {
        const auto r = rw.set({{n("300.20.0"), "i", "300"}});
        EXPECT_EQ(r.reason(), "commitFailed") << r.err;
    }
    EXPECT_EQ(rw.integer(n("300.20.0")), 0);
    EXPECT_TRUE(agent.process().running());
    // Refused without a call, and logged once, not once per request.
    const std::string out = agent.output();
    const auto first = out.find("set refused: no instance");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("set refused", first + 1), std::string::npos) << out;
    EXPECT_EQ(out.find("set of AlarmDelay failed"), std::string::npos) << out;
}

}  // namespace
}  // namespace agt

#pragma once
// End-to-end support for the SNMP agent: the real zi20viriz on a free UDP
// port beside the real orvand on a simulated board (tests/orvand's fixture),
// Net-SNMP's own command-line tools as the manager, snmptrapd as the
// notification receiver. The tools read no system SNMP configuration.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvandFixture.hpp"
#include "support/Process.hpp"
#include "support/TestSupport.hpp"

namespace agt {

using namespace std::chrono_literals;
using Json = nlohmann::json;

inline const std::string kEnterprise = "1.3.6.1.4.1.32473.1.7";
// N.<sub>, e.g. n("300.4.0").
inline std::string n(const std::string& sub) { return kEnterprise + "." + sub; }

// A UDP port on 127.0.0.1 that nobody listens on at this moment.
std::uint16_t freeUdpPort();

struct ToolResult {
    std::optional<int> status;  // nothing when the tool hung
    std::string out;
    std::string err;
    bool ok() const { return status && *status == 0; }
    // The error status name of a refused request ("wrongValue"), or empty.
    std::string reason() const;
};

// One variable binding as the tools print it with -On:
// ".1.3.6... = INTEGER: 5" gives {"1.3.6...", "INTEGER", "5"}; strings lose
// their quotes.
struct Varbind {
    std::string oid;
    std::string type;
    std::string value;
};
std::vector<Varbind> parseVarbinds(const std::string& text);

using zr::test::occurrences;

// Runs a Net-SNMP tool (snmpget, snmpset, ...) with a private configuration.
ToolResult runTool(const std::string& tool, const std::vector<std::string>& args,
                   std::chrono::milliseconds timeout = 60s);

// A tool left running in the background, for requests that must be in flight
// together.
class ToolRun {
public:
    ToolRun(const std::string& tool, const std::vector<std::string>& args);
    ~ToolRun();
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;

    // It has sent its request (the tool's -d prints each datagram it sends).
    bool sent() const;
    ToolResult result(std::chrono::milliseconds timeout = 60s);

private:
    std::string name_;
    std::unique_ptr<zr::test::Process> process_;
};

// A manager with one community against the agent on 127.0.0.1:port.
class SnmpClient {
public:
    SnmpClient(std::uint16_t port, std::string community, std::string version = "2c")
        : port_(port), community_(std::move(community)), version_(std::move(version)) {}

    ToolResult get(const std::vector<std::string>& oids) const;
    ToolResult getNext(const std::vector<std::string>& oids) const;
    // Each entry is {oid, type letter, value}, e.g. {n("300.4.0"), "i", "4999"}.
    ToolResult set(const std::vector<std::array<std::string, 3>>& bindings) const;
    ToolResult walk(const std::string& root) const;
    ToolResult bulkWalk(const std::string& root) const;
    // The set sent once, without a retry, by a tool left running.
    std::unique_ptr<ToolRun> startSet(
        const std::vector<std::array<std::string, 3>>& bindings) const;

    // The value of one object, or nothing when the request failed.
    std::optional<Varbind> value(const std::string& oid) const;
    std::optional<long> integer(const std::string& oid) const;
    std::optional<std::string> text(const std::string& oid) const;
    // Polls until `oid` reads `expected` (an integer or a text).
    bool waitValue(const std::string& oid, const std::string& expected,
                   std::chrono::milliseconds timeout = 20s) const;

    // A short time-out for requests that are expected to go unanswered.
    bool quick = false;

private:
    std::vector<std::string> common() const;
    std::uint16_t port_;
    std::string community_;
    std::string version_;
};

// zi20viriz as a child process.
class Agent {
public:
    // `args` replace the default argument (the chosen port); `env` is added
    // to the agent's environment (DBUS_SYSTEM_BUS_ADDRESS there replaces the
    // shared test bus).
    explicit Agent(const orv::SimRoot& root, std::optional<std::vector<std::string>> args = {},
                   const std::string& name = "zi20viriz",
                   const std::map<std::string, std::string>& env = {});
    // Fails the test when the agent reported a sanitizer error.
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    std::uint16_t port() const { return port_; }
    zr::test::Process& process() { return *process_; }
    std::string output() const;
    // True once a GET with `community` is answered; false when the agent ended.
    bool waitServing(const std::string& community, std::chrono::milliseconds timeout = 60s);
    // SIGTERM and the exit status.
    std::optional<int> stop(int sig = SIGTERM, std::chrono::milliseconds timeout = 20s);

private:
    std::uint16_t port_;
    std::unique_ptr<zr::test::Process> process_;
};

// The service's stand-in (tools/orvand-standin) on the shared test bus:
// serves the properties in `stateFile` (a JSON object by property name) and
// rewrites it on each Set; a Set of `dieOnSet` is stored and then left
// unanswered by a SIGKILL of its own. While another connection owns the
// service's name, it waits for it and takes over once that one has left.
class ServiceStandIn {
public:
    ServiceStandIn(const std::string& stateFile, const std::string& logDir,
                   const std::string& name, const std::string& dieOnSet = {});
    // Fails the test when the stand-in reported a sanitizer error.
    ~ServiceStandIn();
    ServiceStandIn(const ServiceStandIn&) = delete;
    ServiceStandIn& operator=(const ServiceStandIn&) = delete;

    zr::test::Process& process() { return *process_; }
    // Its unique bus name once it owns the service's name; empty when it
    // ended first or `timeout` passed.
    std::string waitOwner(std::chrono::milliseconds timeout = 30s);
    // Its request for the name waits in the queue.
    bool waitQueued(std::chrono::milliseconds timeout = 30s);

private:
    std::unique_ptr<zr::test::Process> process_;
};

// snmptrapd on 127.0.0.1:port, one line per notification received:
// "<security info>|<binding>\t<binding>...".
class TrapReceiver {
public:
    explicit TrapReceiver(std::uint16_t port);
    ~TrapReceiver();
    bool waitReady(std::chrono::milliseconds timeout = 30s);
    std::vector<std::string> traps() const;
    // Waits for a notification line that holds every one of `parts`.
    std::optional<std::string> waitFor(const std::vector<std::string>& parts,
                                       std::chrono::milliseconds timeout = 30s) const;

private:
    zr::test::TempDir dir_;
    std::unique_ptr<zr::test::Process> process_;
};

// The settings the agent tests start from: communities "ro", "rw", "trap".
Json agentSettings();
// A board without the expander, with calibration and these settings.
orv::SimRoot::Options agentOptions(Json settings = agentSettings());

// One board, orvand and agent for a whole suite; each test starts with all
// of them running.
class AgentSuite : public orv::SharedService {
protected:
    static void startAgentService(const orv::SimRoot::Options& options,
                                  const std::function<void(orv::SimRoot&)>& prepare = {});
    static void TearDownTestSuite();
    void SetUp() override;

    static SnmpClient readOnly() { return SnmpClient(agent_->port(), "ro"); }
    static SnmpClient readWrite() { return SnmpClient(agent_->port(), "rw"); }

    static inline Agent* agent_ = nullptr;
};

}  // namespace agt

/*
 * Test fixtures that run net-snmp command-line tools and two built programs as child processes and
 * judge them by their output. A tool call goes SnmpClient::common() for the shared options, then
 * runTool, which starts a ToolRun with the private toolHome and toolEnv, waits for it and copies
 * its exit status, stdout and stderr into a ToolResult; parseVarbinds turns the tool's numeric
 * output into Varbind records. Agent takes a port from freeUdpPort, starts zi20viriz on the shared
 * test bus, and fails the test from its destructor if sanitizer output appears. TrapReceiver runs
 * snmptrapd with a log file that traps() reads, and AgentSuite keeps one Agent for a whole suite.
 */
#include "AgentFixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "FileUtil.hpp"

namespace agt {

namespace {

// The tools' own configuration and persistent files, away from the system's.
const zr::test::TempDir& toolHome() {
    // Never deleted, so the object stays valid even for code that runs while other statics are
    // being destroyed.
    static zr::test::TempDir* dir = new zr::test::TempDir();  // lives to the end
    return *dir;
}

// Every tool run gets these variables, so configuration and persistent files are read from and
// written to toolHome rather than the system's, and MIBDIRS points there too instead of the system
// MIB directories.
std::map<std::string, std::string> toolEnv() {
    return {{"SNMPCONFPATH", toolHome().path()},
            {"SNMP_PERSISTENT_DIR", toolHome().path()},
            {"MIBS", ""},
            {"MIBDIRS", toolHome().path()}};
}

// Takes /usr/bin first, then /usr/sbin; if neither holds the tool, the bare name is returned
// unchanged.
std::string toolPath(const std::string& tool) {
    for (const char* dir : {"/usr/bin/", "/usr/sbin/"}) {
        if (zr::file::exists(dir + tool)) return dir + tool;
    }
    return tool;
}

// The markers are the headers of the undefined-behaviour, address, leak and thread sanitizer
// reports; one match anywhere in the text counts.
bool hasSanitizerReport(const std::string& text) {
    for (const char* report : {"runtime error:", "AddressSanitizer", "LeakSanitizer",
                               "ThreadSanitizer"}) {
        if (text.find(report) != std::string::npos) return true;
    }
    return false;
}

// Holds a lock on a file named after the port, for the life of this test
// process: test programs run in parallel and each starts agents on ports of
// its own choice, so a port is only taken when no other process holds it.
// The lock goes with the process, however it ends.
bool reservePort(std::uint16_t port) {
    // Made once per process; the mode is replaced by rwx for all plus the sticky bit, so any user
    // can add lock files but not remove another's. Errors are ignored: if the directory is
    // unusable, open below fails and the port is treated as taken.
    static const std::string dir = [] {
        namespace fs = std::filesystem;
        const std::string d = (fs::temp_directory_path() / "zr-test-udp-ports").string();
        std::error_code ignored;  // shared by every user's tests; the first one makes it
        fs::create_directories(d, ignored);
        fs::permissions(d, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace,
                        ignored);
        return d;
    }();
    const std::string path = dir + "/" + std::to_string(port);
    // 0666 lets other users' processes open the same file and contend for the lock; O_CLOEXEC
    // keeps started children, such as the agent, from inheriting the descriptor and with it the
    // lock.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // LOCK_NB makes a held port fail at once instead of blocking. A second open in this same
    // process is a separate open file description, so a port this process already reserved also
    // fails here.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true;  // the descriptor stays open: the lock lasts as long as we do
}

}  // namespace

// A port outside the kernel's ephemeral range, where every snmpget takes its
// source port and could take a port we chose before the agent binds it; drawn
// at random, reserved against the other test processes and checked free.
std::uint16_t freeUdpPort() {
    unsigned low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    // With the usual range 32768..60999, low exceeds 12000, so ports are drawn from 10000..32767.
    // With a range such as 1024..65535 the upper side is tried instead, 65536..65535 is empty, and
    // the function throws.
    const bool below = low > 12000;
    const unsigned first = below ? 10000 : high + 1;
    const unsigned last = below ? low - 1 : 65535;
    if (first > last) throw std::runtime_error("no port range outside the ephemeral one");
    // Mixing the pid into the seed gives parallel test processes different sequences; being
    // static, each call continues the same sequence.
    static std::mt19937 random(static_cast<unsigned>(::getpid()) ^
                               static_cast<unsigned>(std::random_device{}()));
    std::uniform_int_distribution<unsigned> pick(first, last);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto port = static_cast<std::uint16_t>(pick(random));
        // A port that is reserved here but then fails to bind stays locked, so later draws in this
        // process skip it as well.
        if (!reservePort(port)) continue;
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) break;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(port);
        // A successful bind on any address, closed at once, shows that no other socket holds the
        // port at this moment.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (free) return port;
    }
    throw std::runtime_error("no free UDP port");
}

std::string ToolResult::reason() const {
    // For stderr text such as "... Reason: noSuchName (details)" the result is "noSuchName"; 8 is
    // the length of "Reason: ". Without a following space, newline or parenthesis, the rest of the
    // text is returned.
    const auto at = err.find("Reason: ");
    if (at == std::string::npos) return {};
    std::string rest = err.substr(at + 8);
    const auto end = rest.find_first_of(" \n(");
    return rest.substr(0, end);
}

std::vector<Varbind> parseVarbinds(const std::string& text) {
    std::vector<Varbind> result;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] != '.') continue;
        const auto eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        Varbind vb;
        vb.oid = line.substr(1, eq - 1);
        std::string rest = line.substr(eq + 3);
        // The end of a walk is no binding.
        if (rest.rfind("No more variables", 0) == 0 || rest.rfind("End of MIB", 0) == 0) continue;
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.pop_back();
        const auto colon = rest.find(": ");
        // An empty string is printed as "" with no type prefix; it is typed STRING so text()
        // accepts it, and its value stays empty.
        if (rest == "\"\"") {
            vb.type = "STRING";
        } else if (rest.rfind("No Such", 0) == 0) {
            vb.type = rest.find("Instance") != std::string::npos ? "NoSuchInstance" : "NoSuchObject";
        } else if (colon != std::string::npos) {
            vb.type = rest.substr(0, colon);
            vb.value = rest.substr(colon + 2);
        } else {
            // A value with no "type: " prefix keeps the whole text and an empty type.
            vb.value = rest;
        }
        // Surrounding quotes are removed only when both ends have one; escapes inside are left as
        // printed.
        if (vb.value.size() >= 2 && vb.value.front() == '"' && vb.value.back() == '"') {
            vb.value = vb.value.substr(1, vb.value.size() - 2);
        }
        result.push_back(std::move(vb));
    }
    return result;
}

ToolResult runTool(const std::string& tool, const std::vector<std::string>& args,
                   std::chrono::milliseconds timeout) {
    return ToolRun(tool, args).result(timeout);
}

ToolRun::ToolRun(const std::string& tool, const std::vector<std::string>& args) {
    static std::atomic<unsigned> counter{0};
    // The counter gives every run its own name, so the .out and .err files of concurrent runs in
    // the shared toolHome do not collide.
    name_ = tool + "-" + std::to_string(counter++);
    process_ = std::make_unique<zr::test::Process>(toolPath(tool), args, toolEnv(),
                                                   toolHome().path(), name_);
}

ToolRun::~ToolRun() {
    // The process object is released first; only then are the name_.out and name_.err files in
    // toolHome unlinked.
    process_.reset();
    ::unlink((toolHome() / (name_ + ".out")).c_str());
    ::unlink((toolHome() / (name_ + ".err")).c_str());
}

bool ToolRun::sent() const {
    // startSet passes -d, which makes the tool dump each packet it sends, so this turns true once
    // the request has gone out.
    return process_->stderrText().find("Sending ") != std::string::npos;
}

ToolResult ToolRun::result(std::chrono::milliseconds timeout) {
    ToolResult result;
    result.status = process_->wait(timeout);
    result.out = process_->stdoutText();
    result.err = process_->stderrText();
    return result;
}

// Options are the version, community, numeric OIDs, timeout in seconds and retry count, with the
// address always last. Unanswered, a normal request waits 5 s twice, about 10 s; a quick one waits
// 1 s once.
std::vector<std::string> SnmpClient::common() const {
    // Loaded CI machines with sanitizers answer slowly; unanswered requests
    // are asked for with `quick`.
    return {"-v", version_, "-c", community_, "-On", "-t", quick ? "1" : "5", "-r",
            quick ? "0" : "1", "127.0.0.1:" + std::to_string(port_)};
}

ToolResult SnmpClient::get(const std::vector<std::string>& oids) const {
    auto args = common();
    args.insert(args.end(), oids.begin(), oids.end());
    return runTool("snmpget", args);
}

ToolResult SnmpClient::getNext(const std::vector<std::string>& oids) const {
    auto args = common();
    args.insert(args.end(), oids.begin(), oids.end());
    return runTool("snmpgetnext", args);
}

// Each binding is an OID, type letter and value, appended as three arguments in that order.
ToolResult SnmpClient::set(const std::vector<std::array<std::string, 3>>& bindings) const {
    auto args = common();
    for (const auto& b : bindings) args.insert(args.end(), b.begin(), b.end());
    return runTool("snmpset", args);
}

ToolResult SnmpClient::walk(const std::string& root) const {
    auto args = common();
    args.push_back(root);
    return runTool("snmpwalk", args);
}

ToolResult SnmpClient::bulkWalk(const std::string& root) const {
    auto args = common();
    args.push_back(root);
    return runTool("snmpbulkwalk", args);
}

std::unique_ptr<ToolRun> SnmpClient::startSet(
    const std::vector<std::array<std::string, 3>>& bindings) const {
    auto args = common();
    // Before the address, which ends the common options.
    args.insert(args.end() - 1, {"-r", "0", "-d"});
    for (const auto& b : bindings) args.insert(args.end(), b.begin(), b.end());
    // The run is returned unwaited, so the test can act while the set is in flight and collect
    // result() later.
    return std::make_unique<ToolRun>("snmpset", args);
}

std::optional<Varbind> SnmpClient::value(const std::string& oid) const {
    const ToolResult r = get({oid});
    if (!r.ok()) return std::nullopt;
    auto vbs = parseVarbinds(r.out);
    // A failed tool or any output that does not parse to exactly one binding gives nullopt; a No
    // Such reply is one binding and is returned.
    if (vbs.size() != 1) return std::nullopt;
    return vbs.front();
}

std::optional<long> SnmpClient::integer(const std::string& oid) const {
    const auto vb = value(oid);
    if (!vb || vb->type != "INTEGER") return std::nullopt;
    // std::stol throws when the value does not start with a number.
    return std::stol(vb->value);
}

std::optional<std::string> SnmpClient::text(const std::string& oid) const {
    const auto vb = value(oid);
    if (!vb || vb->type != "STRING") return std::nullopt;
    return vb->value;
}

bool SnmpClient::waitValue(const std::string& oid, const std::string& expected,
                           std::chrono::milliseconds timeout) const {
    // Polls until the value text equals expected; the type is not compared.
    return zr::test::waitUntil(
        [&] {
            const auto vb = value(oid);
            return vb && vb->value == expected;
        },
        timeout);
}

// -------------------------------------------------------------------- Agent

Agent::Agent(const orv::SimRoot& root, std::optional<std::vector<std::string>> args,
             const std::string& name, const std::map<std::string, std::string>& env)
    : port_(freeUdpPort()) {
    const auto& bus = zr::test::sharedTestBus();
    auto environment = env;
    environment["ZR_SIM_ROOT"] = root.path();
    // The shared test bus unless the test names another.
    environment.emplace("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    // Given arguments replace the default list, which holds only the port number, so a caller that
    // passes its own must supply the port itself if the agent needs it.
    process_ = std::make_unique<zr::test::Process>(
        zr::test::builtProgram("zi20viriz"),
        args ? *args : std::vector<std::string>{std::to_string(port_)}, environment, root.path(),
        name);
}

Agent::~Agent() {
    // SIGTERM first with 20 s to exit, then SIGKILL; the output is checked even when the process
    // had already ended on its own.
    if (process_->running()) {
        process_->terminate(SIGTERM);
        if (!process_->wait(20s)) {
            process_->terminate(SIGKILL);
            process_->wait(5s);
        }
    }
    const std::string text = output();
    if (hasSanitizerReport(text)) ADD_FAILURE() << "zi20viriz reported:\n" << text;
}

std::string Agent::output() const {
    return process_->stdoutText() + process_->stderrText();
}

// Each probe is quick, 1 s and no retry, so the loop tries again about every second with no sleep
// of its own and gives up at once if the agent exits; on timeout its thread states are written
// out.
bool Agent::waitServing(const std::string& community, std::chrono::milliseconds timeout) {
    SnmpClient probe(port_, community);
    probe.quick = true;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (!process_->running()) return false;
        if (probe.get({"1.3.6.1.2.1.1.3.0"}).ok()) return true;
    }
    std::cerr << "zi20viriz did not answer \"" << community << "\"; its threads:\n"
              << process_->threadStates();
    return false;
}

std::optional<int> Agent::stop(int sig, std::chrono::milliseconds timeout) {
    process_->terminate(sig);
    return process_->wait(timeout);
}

// ----------------------------------------------------------- ServiceStandIn

ServiceStandIn::ServiceStandIn(const std::string& stateFile, const std::string& logDir,
                               const std::string& name, const std::string& dieOnSet) {
    std::vector<std::string> args{"--state", stateFile};
    if (!dieOnSet.empty()) {
        args.push_back("--die-on-set");
        args.push_back(dieOnSet);
    }
    process_ = std::make_unique<zr::test::Process>(
        zr::test::builtProgram("orvand-standin"), args,
        std::map<std::string, std::string>{
            {"DBUS_SYSTEM_BUS_ADDRESS", zr::test::sharedTestBus().address()}},
        logDir, name);
}

ServiceStandIn::~ServiceStandIn() {
    // Killed outright; only its stderr is checked for sanitizer reports.
    process_->terminate(SIGKILL);
    process_->wait(5s);
    const std::string err = process_->stderrText();
    if (hasSanitizerReport(err)) ADD_FAILURE() << "orvand-standin reported:\n" << err;
}

std::string ServiceStandIn::waitOwner(std::chrono::milliseconds timeout) {
    const std::string ready = "ready ";
    std::string out;
    zr::test::waitUntil(
        [&] {
            out = process_->stdoutText();
            // Stops waiting early once the process has exited.
            return out.find(ready) != std::string::npos || !process_->running();
        },
        timeout);
    const auto at = out.find(ready);
    if (at == std::string::npos) return {};
    // For "ready :1.42\n" the result is ":1.42"; with no newline the rest of the output is taken,
    // and the result is empty when "ready " never appeared.
    return out.substr(at + ready.size(), out.find('\n', at) - at - ready.size());
}

bool ServiceStandIn::waitQueued(std::chrono::milliseconds timeout) {
    return zr::test::waitUntil(
        [&] { return process_->stdoutText().find("queued") != std::string::npos; }, timeout);
}

// ------------------------------------------------------------- TrapReceiver

TrapReceiver::TrapReceiver(std::uint16_t port) {
    // Both trap formats print one line per trap that starts with "TRAP ", which traps() relies on;
    // authorization checks are off so any community is accepted.
    zr::test::writeFile(dir_ / "snmptrapd.conf",
                        "disableAuthorization yes\n"
                        "format1 TRAP %P|%v\\n\n"
                        "format2 TRAP %P|%v\\n\n");
    auto env = toolEnv();
    // Each receiver keeps its persistent files in its own directory rather than the shared
    // toolHome.
    env["SNMP_PERSISTENT_DIR"] = dir_.path();
    process_ = std::make_unique<zr::test::Process>(
        toolPath("snmptrapd"),
        std::vector<std::string>{"-f", "-C", "-c", dir_ / "snmptrapd.conf", "-X", "-n", "-On",
                                 "-Lf", dir_ / "traps.log",
                                 "udp:127.0.0.1:" + std::to_string(port)},
        env, dir_.path(), "snmptrapd");
}

TrapReceiver::~TrapReceiver() {
    process_->terminate(SIGKILL);
    process_->wait(5s);
}

// Ready means the startup line is in the log and the process is still running after the wait.
bool TrapReceiver::waitReady(std::chrono::milliseconds timeout) {
    return zr::test::waitUntil(
        [&] {
            const auto log = zr::file::readAll(dir_ / "traps.log");
            return log && log->find("NET-SNMP version") != std::string::npos;
        },
        timeout) && process_->running();
}

std::vector<std::string> TrapReceiver::traps() const {
    std::vector<std::string> result;
    const auto log = zr::file::readAll(dir_ / "traps.log");
    if (!log) return result;
    std::istringstream lines(*log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("TRAP ", 0) == 0) result.push_back(line.substr(5));
    }
    return result;
}

std::optional<std::string> TrapReceiver::waitFor(const std::vector<std::string>& parts,
                                                 std::chrono::milliseconds timeout) const {
    // The first logged trap that contains every part is returned; an empty list matches the first
    // trap, and a timeout gives nullopt.
    std::optional<std::string> found;
    zr::test::waitUntil(
        [&] {
            for (const auto& t : traps()) {
                bool all = true;
                for (const auto& p : parts) all = all && t.find(p) != std::string::npos;
                if (all) {
                    found = t;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

// -------------------------------------------------------------- AgentSuite

Json agentSettings() {
    Json doc = orv::settingsDocument();
    doc["SNMPCommunityReadOnly"] = "ro";
    doc["SNMPCommunityReadWrite"] = "rw";
    doc["SNMPCommunityTrap"] = "trap";
    // A loopback address where nothing listens: the notifications of these
    // tests stay on the machine and reach no receiver of another test.
    doc["SNMPMgrAddr"] = Json::array({"127.0.2.1"});
    return doc;
}

orv::SimRoot::Options agentOptions(Json settings) {
    orv::SimRoot::Options options;
    options.settings = std::move(settings);
    return options;
}

void AgentSuite::startAgentService(const orv::SimRoot::Options& options,
                                   const std::function<void(orv::SimRoot&)>& prepare) {
    startService(options, prepare);
    // A fatal failure while starting the service leaves agent_ unset.
    if (HasFatalFailure()) return;
    agent_ = new Agent(*root_);
    // Waits with the read-write community from the settings, or "rw" when there are no settings or
    // the key is absent.
    ASSERT_TRUE(agent_->waitServing(options.settings ? (*options.settings)
                                                           .value("SNMPCommunityReadWrite", "rw")
                                                     : std::string("rw")))
        << agent_->output();
}

void AgentSuite::TearDownTestSuite() {
    // The agent is deleted before the shared service is torn down, so its shutdown and sanitizer
    // check happen while the service still runs.
    delete agent_;
    agent_ = nullptr;
    SharedService::TearDownTestSuite();
}

void AgentSuite::SetUp() {
    SharedService::SetUp();
    // Each test first checks that the suite's single agent is still alive, since an earlier test
    // may have stopped it.
    ASSERT_TRUE(agent_->process().running()) << agent_->output();
}

}  // namespace agt

// zi20viriz [port]: the SNMP agent. Net-SNMP's agent library runs as an
// embedded master agent on this (main) thread; the sensor model's D-Bus
// proxies feed it from their own threads through the SNMP work queue.

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "Access.hpp"
#include "AgentLog.hpp"
#include "AlarmTrapSender.hpp"
#include "CommunityTable.hpp"
#include "EngineState.hpp"
#include "FileUtil.hpp"
#include "Mib.hpp"
#include "NotificationLog.hpp"
#include "Paths.hpp"
#include "SensorModel.hpp"
#include "SnmpQueue.hpp"

extern "C" {
void init_system_mib(void);
void init_sysORTable(void);
void init_snmp_mib(void);
void init_vacm_vars(void);
void init_vacm_context(void);
void init_setSerialNo(void);
void init_snmpEngine(void);
void init_snmpMPDStats(void);
void init_usmStats(void);
void init_usmUser(void);
void init_target_counters(void);
void init_snmpTargetAddrEntry(void);
void init_snmpTargetParamsEntry(void);
void init_snmpNotifyTable(void);
void init_snmpNotifyFilterTable(void);
void init_snmpNotifyFilterProfileTable(void);
void init_notification_log(void);
}

namespace {

constexpr const char* kAppName = "zi20viriz";
volatile sig_atomic_t agentRunning = 1;

// A lost bus connection ends the agent with status 1 (systemd restarts it):
// the D-Bus thread that saw it sets this, the SNMP thread logs and ends.
std::atomic<bool> busLost{false};
std::mutex busLostMutex;
std::string busLostReason;

void onBusLost(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(busLostMutex);
        if (busLostReason.empty()) busLostReason = reason.empty() ? "unknown" : reason;
    }
    busLost = true;
    // Wakes the SNMP loop at once.
    snmpQueue().post([] {});
}

bool running() {
    return agentRunning && !busLost;
}

void say(const char* text) {
    [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, text, std::strlen(text));
}

void onAgentSignal(int sig) {
    if (sig != SIGINT && sig != SIGSEGV && sig != SIGTERM) return;
    say("\n");
    if (sig == SIGSEGV) {
        say("Segmentation fault, aborting.\n");
        ::_exit(1);
    }
    if (agentRunning) {
        agentRunning = 0;
        say("User abort\n");
    }
}

void installAgentSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onAgentSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a signal ends the library's select at once
    for (int sig : {SIGTERM, SIGINT, SIGSEGV}) ::sigaction(sig, &action, nullptr);
}

std::uint16_t portFromArguments(int argc, char** argv) {
    if (argc < 2) return 161;
    const long value = std::strtol(argv[1], nullptr, 10);
    return static_cast<std::uint16_t>(static_cast<unsigned long>(value));
}

void registerMibModules(SensorModel& model) {
    init_system_mib();
    init_sysORTable();
    init_snmp_mib();
    registerEnterpriseGroup(model);
    init_target_counters();
    init_snmpTargetAddrEntry();
    init_snmpTargetParamsEntry();
    init_snmpNotifyTable();
    init_snmpNotifyFilterTable();
    init_snmpNotifyFilterProfileTable();
    registerCommunityTable(model.communityRows);
    init_notification_log();
    notificationlog::bound();
    init_usmStats();
    init_usmUser();
    init_snmpEngine();
    init_snmpMPDStats();
    init_vacm_vars();
    init_vacm_context();
    // The VACM's second context, "other": Net-SNMP knows a context by what
    // is registered in it, so it gets an empty registration.
    static oid internet[] = {1, 3, 6, 1};
    netsnmp_register_null_context(internet, OID_LENGTH(internet), "other");
    // No init_vacm_conf() here: init_agent has already run it, and a second
    // call registers the access check again, so that every request's VACM
    // check ran twice.
    init_setSerialNo();
}

// The library's own lines as if read from a configuration file.
void configLine(const std::string& line) {
    std::string copy = line;
    netsnmp_config_remember(copy.data());
}

// coldStart carries sysUpTime.0 and snmpTrapOID.0 only.
void sendColdStart() {
    sendNotification(Notification{{1, 3, 6, 1, 6, 3, 1, 1, 5, 1}, {}});
}

void tick(unsigned int, void*) {}

void runQueue(int, void*) {
    snmpQueue().runPending();
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint16_t port = portFromArguments(argc, argv);
    agentlog::setSnmpThread();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_STDOUT, LOG_DEBUG);

    const std::string configDir = zr::paths::resolve(zr::paths::kAgentConfigDir);
    const std::string persistentDir = zr::paths::resolve(zr::paths::kAgentPersistentDir);
    enginestate::isolateLibrary(configDir, persistentDir, port);

    std::unique_ptr<SensorModel> model;
    try {
        model = std::make_unique<SensorModel>(onBusLost);
    } catch (const std::exception& e) {
        snmp_log(LOG_ERR, "main: cannot reach the system bus: %s\n", e.what());
        return 1;
    }

    if (!zr::file::makeDirectories(persistentDir)) {
        snmp_log(LOG_ERR, "main: Error loading snmpEngineBoots counter (status) %d\n", -3);
        return 1;
    }
    if (!enginestate::filesUsable(kAppName)) return 1;

    // The master agent would otherwise open a SMUX listener (TCP 199).
    char noSmux[] = "-smux";
    add_to_init_list(noSmux);
    init_agent(kAppName);
    installAgentSignalHandlers();
    registerMibModules(*model);
    configLine(std::string("sysdescr Net-SNMPv") + netsnmp_get_version() + " Quorv zr20 Agent");
    configLine("sysobjectid 1.3.6.1.4.1.32473");
    configLine("sysservices 10");
    // No contact, name or location is given: empty and read-only, not the
    // library's defaults. The blank after the token makes the library pass
    // an empty value (a token alone is read past its end).
    for (const char* token : {"syscontact ", "sysname ", "syslocation "}) configLine(token);
    init_snmp(kAppName);

    if (init_master_agent() != 0) {
        const int error = errno;
        snmp_log(LOG_ERR, "main: SNMP port init failed %d %s\n", error, std::strerror(error));
        // The boot counter raised in memory is not saved: the start failed.
        enginestate::stopSaving();
        snmp_shutdown(kAppName);
        return 1;
    }
    snmp_log(LOG_NOTICE, "main: SNMP listen port %u\n", static_cast<unsigned>(port));

    // The raised boot counter is saved once, now that the port is ours, and
    // never again by this process.
    if (!enginestate::saveStartState(kAppName)) {
        snmp_shutdown(kAppName);
        return 1;
    }

    register_readfd(snmpQueue().fd(), runQueue, nullptr);
    // Wakes the library's select now and then, so a stop is seen soon.
    snmp_alarm_register(1, SA_REPEAT, tick, nullptr);

    // No request is served before the service's communities and addresses
    // are applied: the loop below is not entered until then. The snapshot's
    // tables are built by tasks of the SNMP queue, which runs meanwhile.
    bool waiting = false;
    while (running() && !model->settingsApplied()) {
        const std::string why = model->whyWaiting();
        if (!waiting && !why.empty()) {
            snmp_log(LOG_WARNING, "main: waiting for the service %s: %s\n",
                     model->destination.c_str(), why.c_str());
            waiting = true;
        }
        pollfd queue{snmpQueue().fd(), POLLIN, 0};
        ::poll(&queue, 1, 200);
        snmpQueue().runPending();
    }
    if (waiting && running()) {
        snmp_log(LOG_NOTICE, "main: service %s found\n", model->destination.c_str());
    }

    if (running()) {
        if (!agentaccess::hasTrapTargets()) agentaccess::addFallbackTrapTarget();
        sendColdStart();
        model->openNotifications();
    }

    while (running()) agent_check_and_process(1);

    if (busLost) {
        std::string reason;
        {
            std::lock_guard<std::mutex> lock(busLostMutex);
            reason = busLostReason;
        }
        snmp_log(LOG_ERR, "main: lost the D-Bus connection: %s\n", reason.c_str());
    }

    unregister_readfd(snmpQueue().fd());
    agentaccess::clearAll();
    snmp_shutdown(kAppName);
    // Stops the proxies' threads before the model goes.
    model.reset();
    return busLost ? 1 : 0;
}

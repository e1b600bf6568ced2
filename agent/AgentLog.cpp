/*
 * Sends each log record to Net-SNMP's log: directly on the thread marked by setSnmpThread, and
 * otherwise as a copied text posted to the SNMP queue.
 */
#include "AgentLog.hpp"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <atomic>
#include <thread>

#include "SnmpQueue.hpp"

namespace agentlog {

namespace {
std::atomic<std::thread::id> snmpThread{};
}

void setSnmpThread() {
    snmpThread = std::this_thread::get_id();
}

void write(int priority, const std::string& text) {
    if (std::this_thread::get_id() == snmpThread.load()) {
        snmp_log(priority, "%s\n", text.c_str());
        return;
    }
    snmpQueue().post([priority, text] { snmp_log(priority, "%s\n", text.c_str()); });
}

}  // namespace agentlog

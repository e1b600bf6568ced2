#pragma once
// The agent's log goes through Net-SNMP's log, which is not thread-safe: a
// record made on another thread is handed to the SNMP thread.

#include <string>

namespace agentlog {

// Marks the calling thread as the SNMP thread (main, before any logging).
void setSnmpThread();
// priority: a syslog priority (LOG_ERR, LOG_WARNING, LOG_NOTICE, ...).
void write(int priority, const std::string& text);

}  // namespace agentlog

#pragma once
// Notification targets outside the model's own rebuilds (SNMP thread).

namespace agentaccess {

// True while at least one notification target is registered.
bool hasTrapTargets();
// The coldStart destination when no manager address is configured:
// 127.0.0.1 port 162 with the factory community.
void addFallbackTrapTarget();
// Removes every registered target and community (teardown).
void clearAll();

}  // namespace agentaccess

#pragma once
// The ten enterprise notifications N.0.1 to N.0.10.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

class SensorModel;

// One variable binding of a notification: an OID (absolute) and an Integer32
// or OCTET STRING value.
struct TrapBinding {
    std::vector<std::uint32_t> oid;
    std::variant<std::int32_t, std::string> value;
};
struct Notification {
    std::vector<std::uint32_t> oid;  // N.0.(kind + 1)
    std::vector<TrapBinding> bindings;
};

class AlarmTrapSender {
public:
    explicit AlarmTrapSender(SensorModel* model) : sensorModel(model) {}
    // Builds the notification from the model's current values (taking
    // modelMutex itself; call without it) and posts its sending to the SNMP
    // thread. Any thread.
    void send(std::uint32_t kind, std::uint32_t channel);
    // The notification for kind and channel, or false when none is due.
    // Caller holds modelMutex.
    bool build(std::uint32_t kind, std::uint32_t channel, Notification& out) const;

    SensorModel* sensorModel;
};

// Sends one notification to every configured target (SNMP thread): sysUpTime.0,
// snmpTrapOID.0 and its own bindings, nothing more.
void sendNotification(const Notification& n);

#include "AgentDbus.hpp"

#include <exception>
#include <syslog.h>

#include "AgentLog.hpp"

namespace {
// A handler must never let an exception reach the bus loop (it would end the
// process); what cannot be handled is logged and the signal dropped.
template <typename F>
void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        agentlog::write(LOG_ERR, std::string("dbus: ") + what + " dropped: " + e.what());
    } catch (...) {
        agentlog::write(LOG_ERR, std::string("dbus: ") + what + " dropped");
    }
}
}  // namespace

AgentDataProxy::AgentDataProxy(const std::string& destination, const std::string& objectPath,
                               SensorModel* model, DataCallback onData,
                               MaxHoldCallback onMaxHold)
    : ProxyInterfaces(destination, objectPath),
      model_(model),
      dataCallback_(onData),
      maxHoldCallback_(onMaxHold) {
    registerProxy();
}

AgentDataProxy::~AgentDataProxy() {
    unregisterProxy();
}

void AgentDataProxy::onDataAvailable(const MeasurementRecord& record) {
    guarded("DataAvailable", [&] {
        if (dataCallback_) dataCallback_(model_, record);
    });
}

void AgentDataProxy::onLastThresholdMeasurement(const MaxHoldRecord& record) {
    guarded("LastThresholdMeasurement", [&] {
        if (maxHoldCallback_) maxHoldCallback_(model_, record);
    });
}

ManagerProperties::ManagerProperties(const std::string& destination, const std::string& objectPath)
    : ProxyInterfaces(destination, objectPath) {
    registerProxy();
}

ManagerProperties::~ManagerProperties() {
    unregisterProxy();
}

sdbus::Variant ManagerProperties::get(const std::string& property) {
    return getProxy().getProperty(property).onInterface(INTERFACE_NAME);
}

void ManagerProperties::set(const std::string& property, const sdbus::Variant& value) {
    getProxy().setProperty(property).onInterface(INTERFACE_NAME).toValue(value);
}

AgentPropertiesProxy::AgentPropertiesProxy(const std::string& destination,
                                           const std::string& objectPath, SensorModel* model,
                                           ChangedCallback onChanged)
    : ProxyInterfaces(destination, objectPath), callback_(onChanged), model_(model) {
    registerProxy();
}

AgentPropertiesProxy::~AgentPropertiesProxy() {
    unregisterProxy();
}

void AgentPropertiesProxy::onPropertiesChanged(const std::string& /*interfaceName*/,
                                               const std::map<std::string, sdbus::Variant>& changed,
                                               const std::vector<std::string>& /*invalidated*/) {
    guarded("PropertiesChanged", [&] {
        if (callback_) callback_(model_, changed);
    });
}

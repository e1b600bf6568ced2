#pragma once
// The agent's three clients of the measurement service, each on a system-bus
// connection and event-loop thread of its own (sdbus-c++ proxy factory).
// The model pointer and callbacks are fixed before the proxy is registered,
// so a signal never meets a half-built proxy.

#include <sdbus-c++/sdbus-c++.h>

#include <map>
#include <string>

#include "config/Records.hpp"
#include "zr20dbus/Data_proxy.h"
#include "zr20dbus/Manager_proxy.h"

class SensorModel;

class AgentDataProxy final : public sdbus::ProxyInterfaces<com::quorv::Sensor::zr20::Data_proxy> {
public:
    using DataCallback = void (*)(SensorModel*, const MeasurementRecord&);
    using MaxHoldCallback = void (*)(SensorModel*, const MaxHoldRecord&);

    AgentDataProxy(const std::string& destination, const std::string& objectPath,
                   SensorModel* model, DataCallback onData, MaxHoldCallback onMaxHold);
    ~AgentDataProxy();

private:
    void onDataAvailable(const MeasurementRecord& record) override;
    void onLastThresholdMeasurement(const MaxHoldRecord& record) override;
    void onNetworkReset() override {}

    SensorModel* const model_;
    const DataCallback dataCallback_;
    const MaxHoldCallback maxHoldCallback_;
};

// Get and Set of the Manager properties; handles no signal.
class ManagerProperties final
    : public sdbus::ProxyInterfaces<com::quorv::Sensor::zr20::Manager_proxy> {
public:
    ManagerProperties(const std::string& destination, const std::string& objectPath);
    ~ManagerProperties();

    sdbus::Variant get(const std::string& property);
    void set(const std::string& property, const sdbus::Variant& value);

    // The generated setters of the properties the agent writes.
    void setAlarmEnable(std::uint8_t v) { AlarmEnable(v); }
    void setAlarmDelay(std::uint32_t v) { AlarmDelay(v); }
    void setMinSignalThreshold(double v) { MinSignalThreshold(v); }
    void setAlarmMode(std::uint8_t v) { AlarmMode(v); }
    void setSnmpTrapsEnable(std::uint8_t v) { SNMPTrapsEnable(v); }
    void setChannelList(const std::vector<ChannelRecord>& v) { Channel(v); }
};

class AgentPropertiesProxy final : public sdbus::ProxyInterfaces<sdbus::Properties_proxy> {
public:
    using ChangedCallback = void (*)(SensorModel*, const std::map<std::string, sdbus::Variant>&);

    AgentPropertiesProxy(const std::string& destination, const std::string& objectPath,
                         SensorModel* model, ChangedCallback onChanged);
    ~AgentPropertiesProxy();

private:
    void onPropertiesChanged(const std::string& interfaceName,
                             const std::map<std::string, sdbus::Variant>& changed,
                             const std::vector<std::string>& invalidated) override;

    const ChangedCallback callback_;
    SensorModel* const model_;
};

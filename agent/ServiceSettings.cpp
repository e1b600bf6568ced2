/*
 * Turns one GetAll of the service's properties into a ServiceSettings snapshot and applies that
 * snapshot to SensorModel. applySettings rewrites the model's fields in SNMP coding under
 * modelMutex, but only while the owner generation still matches the one the read was made under.
 * It then posts the trap-target, access and channel-table rebuilds to the SNMP thread. Only after
 * those rebuilds does it record the owner as applied, and only then are sets taken.
 */
#include "ServiceSettings.hpp"

#include <mutex>
#include <stdexcept>

#include "Coding.hpp"
#include "SensorModel.hpp"
#include "SnmpQueue.hpp"

using agentcoding::bounded;
using agentcoding::boundedList;
using agentcoding::truncated;

ServiceSettings settingsFromProperties(const std::map<std::string, sdbus::Variant>& properties) {
    // A missing property throws here and a wrong type throws from get, so the caller gets either a
    // whole snapshot or none.
    auto read = [&](const char* name) -> const sdbus::Variant& {
        const auto it = properties.find(name);
        if (it == properties.end()) throw std::runtime_error(std::string("no property ") + name);
        return it->second;
    };
    // firmwareVersion is not among the properties and is left empty by this function.
    ServiceSettings s;
    s.model = read("Model").get<std::string>();
    s.serial = read("Serial").get<std::string>();
    s.calDate = read("CalDate").get<std::string>();
    s.appVersion = read("SensorApplicationVersion").get<std::string>();
    s.sensorName = read("SensorName").get<std::string>();
    s.alarmEnable = read("AlarmEnable").get<std::uint8_t>();
    s.alarmMode = read("AlarmMode").get<std::uint8_t>();
    s.forwardMin = read("ForwardMin").get<double>();
    s.forwardMax = read("ForwardMax").get<double>();
    s.vswrMin = read("VSWRMin").get<double>();
    s.vswrMax = read("VSWRMax").get<double>();
    s.minSignalThreshold = read("MinSignalThreshold").get<double>();
    s.managerAddresses = read("SNMPManagerAddress").get<std::vector<std::string>>();
    s.communityReadOnly = read("SNMPCommunityReadOnly").get<std::string>();
    s.communityReadWrite = read("SNMPCommunityReadWrite").get<std::string>();
    s.communityTrap = read("SNMPCommunityTrap").get<std::string>();
    s.trapsEnable = read("SNMPTrapsEnable").get<std::uint8_t>();
    s.setsEnable = read("SNMPSetsEnable").get<std::uint8_t>();
    s.alarmDelay = read("AlarmDelay").get<std::uint32_t>();
    s.channels = read("Channel").get<std::vector<ChannelRecord>>();
    return s;
}

bool SensorModel::applySettings(const ServiceSettings& s, const std::string& owner,
                                std::uint64_t generation) {
    // Built once, before the lock, so the model's list and the trap targets rebuilt later are the
    // same list.
    const auto addresses = boundedList(s.managerAddresses);
    {
        std::lock_guard<std::mutex> lock(modelMutex);
        // The name changed hands since this read was sent: another
        // instance's settings are coming.
        if (generation != ownerGeneration) return false;
        model = bounded(s.model);
        this->serial = bounded(s.serial);
        calDate = bounded(s.calDate);
        appVersion = bounded(s.appVersion);
        firmwareVersion = s.firmwareVersion;
        sensorName = bounded(s.sensorName);
        // The service's 0 or 1 becomes 1 or 2 here; the same shift is used for the other flags
        // below.
        alarmEnable = static_cast<std::uint8_t>(s.alarmEnable + 1);
        alarmMode = static_cast<std::uint8_t>(s.alarmMode + 1);
        forwardMinLimit = truncated(s.forwardMin * 10.0);
        forwardMaxLimit = truncated(s.forwardMax * 10.0);
        // Limits become scaled integers, for example a VSWR of 1.5 becomes 150.
        vswrMinLimit = truncated(s.vswrMin * 100.0);
        vswrMaxLimit = truncated(s.vswrMax * 100.0);
        minSignalThreshold = truncated(s.minSignalThreshold * 100.0);
        managerAddresses = addresses;
        communityReadOnly = bounded(s.communityReadOnly);
        communityReadWrite = bounded(s.communityReadWrite);
        communityTrap = bounded(s.communityTrap);
        trapsEnable = static_cast<std::uint8_t>(s.trapsEnable + 1);
        setsEnable = static_cast<std::uint8_t>(s.setsEnable + 1);
        alarmDelay = s.alarmDelay;
    }
    // Net-SNMP's tables follow on the SNMP thread, behind whatever earlier
    // signals posted there. Only then does this instance take the sets:
    // until its communities are in force, a set could still pass with the
    // old ones.
    snmpQueue().post([this, addresses, channels = s.channels, owner, generation] {
        // The lambda holds its own copies of the addresses and channels, because it runs later on
        // the SNMP thread, after anything posted there before it.
        configureTrapTargets(addresses);
        configureAccess();
        rebuildChannelTable(channels);
        std::lock_guard<std::mutex> lock(modelMutex);
        // The name may have changed hands while this waited in the queue; a stale owner must not
        // be marked as applied.
        if (generation == ownerGeneration) {
            appliedOwner = owner;
            waitingReason.clear();
        }
    });
    // True means the fields changed; the library's tables follow later.
    return true;
}

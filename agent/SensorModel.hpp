#pragma once
// The agent's copy of the measurement service's state, in SNMP coding.
//
// Threads: the D-Bus proxies' threads update the fields under modelMutex;
// the SNMP thread (main) reads them under modelMutex and serves requests.
// Net-SNMP is single-threaded: anything that touches the library (access and
// trap-target rebuilds, channel-row rebuilds, notifications) is posted to the
// SNMP thread with snmpQueue().post(). No lock of ours is ever held across a
// call into sd-bus or Net-SNMP: copy under the lock, call after releasing it.

#include "CommunityTbl.hpp"
#include "DigChanTbl.hpp"
#include "config/Records.hpp"
#include "TargetIpTbl.hpp"

#include <sdbus-c++/Types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

class AgentDataProxy;
class AgentPropertiesProxy;
class ManagerProperties;
class AlarmTrapSender;

// An OID below the enterprise root N = 1.3.6.1.4.1.32473.1.7, e.g. {300, 4, 0}.
using SubOid = std::vector<std::uint32_t>;

// The value of a scalar: an Integer32 or an OCTET STRING, as the object holds.
using ScalarValue = std::variant<std::int32_t, std::string>;

// The settings of one row on their way to the service.
struct ChannelEntry {
    std::uint8_t number = 0;
    std::string name;
    std::uint8_t alarmEnable = 0;
    std::uint8_t maxHoldEnable = 0;
    std::int32_t maxHoldThreshold = 0;
    std::int32_t vswrMinLimit = 0;
    std::int32_t vswrMaxLimit = 0;
    std::int32_t forwardMinLimit = 0;
    std::int32_t forwardMaxLimit = 0;
    std::uint32_t frequency = 0;
    std::uint8_t bandwidth = 0;
    std::uint8_t pttType = 0;
    std::uint8_t pttLine = 0;
};

class SensorModel {
public:
    SensorModel();   // single instance; starts the three proxies
    ~SensorModel();  // stops the proxies' threads first
    SensorModel(const SensorModel&) = delete;
    SensorModel& operator=(const SensorModel&) = delete;

    static SensorModel* instance;
    std::mutex modelMutex;

    // Fields, guarded by modelMutex.
    std::string firmwareVersion;
    std::string sensorName;
    std::string model;
    std::string serial;
    std::int32_t vswrMinLimit = 100;
    std::int32_t vswrMinAlarm = 1;
    std::int32_t vswrMaxLimit = 5000;
    std::int32_t vswrMaxAlarm = 1;
    std::int32_t forwardMinLimit = 0;
    std::int32_t forwardMinAlarm = 1;
    std::int32_t forwardMaxLimit = 5000;
    std::int32_t forwardMaxAlarm = 1;
    std::int32_t forwardPower = 0;
    std::int32_t reflectedPower = 0;
    std::int32_t vswr = 100;
    std::int32_t alarmEnable = 1;
    std::int32_t alarmMode = 2;
    std::vector<std::string> managerAddresses{std::string()};
    std::uint32_t alarmDelay = 0;
    std::int32_t trapsEnable = 1;
    std::int32_t setsEnable = 1;
    std::string communityReadOnly;   // set to the factory community by the constructor
    std::string communityReadWrite;
    std::string communityTrap;
    std::string calDate = "<not calibrated>";
    std::string appVersion;
    std::int32_t minSignalThreshold = 5;
    std::int32_t temperature = 0;
    std::int32_t upTime = 0;
    DigChanTbl channelRows;
    const std::string destination = "com.quorv.Sensor.zr20";
    const std::string objectPath = "/com/quorv/Sensor/zr20";
    std::unique_ptr<AgentDataProxy> dataProxy;
    std::unique_ptr<ManagerProperties> managerProperties;
    std::unique_ptr<AgentPropertiesProxy> propertiesProxy;
    std::unique_ptr<AlarmTrapSender> trapSender;
    TargetIpTbl targetAddresses;

    // Start-up read of the service's properties (SNMP thread). Throws on a
    // D-Bus failure; the caller retries while the service is absent.
    void loadProperties();

    // Signal handlers (proxy threads).
    void handleDataAvailable(const MeasurementRecord& record);
    void handleLastThresholdMeasurement(const MaxHoldRecord& record);
    void handlePropertiesChanged(const std::map<std::string, sdbus::Variant>& changed);

    // Scalar objects (SNMP thread). getScalarValue fills value when the model
    // serves the OID for the value's kind. setScalarValue returns an SNMP error
    // status: 0 done, 17 notWritable (sets disabled), 14 commitFailed (the
    // service refused or is absent; logged once per failure kind).
    bool getScalarValue(const SubOid& oid, ScalarValue& value);
    int setScalarValue(const SubOid& oid, const ScalarValue& value);
    static std::string readFirmwareVersion();

    // Channel list synchronisation (rows <-> service property `Channel`).
    // All of them take modelMutex themselves (call without it) and run on the
    // SNMP thread.
    void rebuildChannelTable(const std::vector<ChannelRecord>& records);
    std::vector<ChannelEntry> collectChannels();
    // Writes `Channel`; returns an SNMP error status (0 or 14 commitFailed).
    // On success the rows show the written records at once.
    int sendChannels(const std::vector<ChannelEntry>& entries);
    int commitChannels();
    // Appends a channel with the defaults ("Channel <n>"); 13
    // resourceUnavailable when 16 rows exist (nothing sent), 14 commitFailed.
    int addChannel();
    // False when 16 rows exist: a set of the add object is refused up front.
    bool canAddChannel();
    // The service's last channel records (all 16 slots), kept so that a commit
    // changes only what the rows show.
    std::vector<ChannelRecord> serviceChannels;
    // Our commits whose answer (PropertiesChanged) has not come yet.
    std::deque<std::vector<ChannelRecord>> channelEchoes;

    // Access rules and notification targets (SNMP thread).
    CommunityTbl communityRows;  // snmpCommunityTable; SNMP thread only
    void configureAccess();
    void configureTrapTargets(const std::vector<std::string>& addresses);
    // Returns an SNMP error status (0, or 14 commitFailed).
    int setManagerAddresses(std::uint32_t index, const std::string& address);
};

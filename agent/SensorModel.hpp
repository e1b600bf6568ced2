#pragma once
// The agent's copy of the measurement service's state, in SNMP coding.
//
// Threads: the D-Bus proxies' threads update the fields under modelMutex;
// the SNMP thread (main) reads them under modelMutex and serves requests.
// Net-SNMP is single-threaded: anything that touches the library (access and
// trap-target rebuilds, channel-row rebuilds, notifications) is posted to the
// SNMP thread with snmpQueue().post(). No lock of ours is ever held across a
// call into sd-bus or Net-SNMP: copy under the lock, call after releasing it.

#include "AlarmTrapSender.hpp"
#include "CommunityTbl.hpp"
#include "DigChanTbl.hpp"
#include "config/Records.hpp"
#include "TargetIpTbl.hpp"

#include <sdbus-c++/Types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class AgentDataProxy;
class AgentPropertiesProxy;
class BusConnection;
class NameOwnerWatch;
class SettingsReloader;
struct ServiceSettings;

// An OID below the enterprise root N = 1.3.6.1.4.1.32473.1.7, e.g. {300, 4, 0}.
using SubOid = std::vector<std::uint32_t>;

// The value of a scalar: an Integer32 or an OCTET STRING, as the object holds.
using ScalarValue = std::variant<std::int32_t, std::string>;

class SensorModel {
public:
    // Called once, on a D-Bus thread, when the bus connection is lost.
    using BusLostHandler = std::function<void(const std::string& reason)>;

    // Single instance; starts the proxies and their loops. Without a handler
    // a lost bus is only logged.
    explicit SensorModel(BusLostHandler onBusLost = {});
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
    // Our connections, declared before the proxies on them (which go first).
    std::unique_ptr<BusConnection> dataConnection;
    // The service's PropertiesChanged, the owner of its name and the reads of
    // its settings: one connection, so that they arrive in one order.
    std::unique_ptr<BusConnection> propertiesConnection;
    std::unique_ptr<AgentDataProxy> dataProxy;
    std::unique_ptr<AgentPropertiesProxy> propertiesProxy;
    std::unique_ptr<SettingsReloader> reloader;
    std::unique_ptr<NameOwnerWatch> ownerWatch;
    std::unique_ptr<AlarmTrapSender> trapSender;
    TargetIpTbl targetAddresses;

    // The service instance the agent follows, guarded by modelMutex:
    // serviceOwner is the unique name that owns the service's name now (empty:
    // none), ownerGeneration counts the changes of owner, appliedOwner is the
    // instance whose settings are in force (empty while a new owner's are not
    // yet applied: no set is taken then), waitingReason why none is yet.
    std::string serviceOwner;
    std::uint64_t ownerGeneration = 0;
    std::string appliedOwner;
    std::string waitingReason;

    // The owner of the service's name changed (the properties connection's
    // loop); empty when it is gone.
    void serviceOwnerChanged(const std::string& newOwner);
    std::pair<std::string, std::uint64_t> currentOwner();
    // Applies a snapshot of instance `owner`, read while the owner count was
    // `generation` (the properties connection's loop, in order with the
    // signals). The model's fields at once, the library's tables on the SNMP
    // thread, then the instance takes sets. False, with nothing changed, when
    // the name has changed hands since.
    bool applySettings(const ServiceSettings& settings, const std::string& owner,
                       std::uint64_t generation);
    bool settingsApplied();
    std::string whyWaiting();
    void settingsUnreadable(const std::string& reason);

    // Notifications are held back until the agent serves (after its
    // coldStart); then the held ones go out in order (SNMP thread).
    void openNotifications();
    // Ends the bus side in a safe order (destructor, failed constructor).
    void stopBus();

    // Signal handlers (proxy threads).
    void handleDataAvailable(const MeasurementRecord& record);
    void handleLastThresholdMeasurement(const MaxHoldRecord& record);
    void handlePropertiesChanged(const std::map<std::string, sdbus::Variant>& changed);

    // Scalar objects (SNMP thread): fills value when the model serves the OID
    // for the value's kind. Sets go through the set requests (SetRequest.hpp).
    bool getScalarValue(const SubOid& oid, ScalarValue& value);
    static std::string readFirmwareVersion();

    // The rows from the service's property `Channel` (SNMP thread; takes
    // modelMutex itself).
    void rebuildChannelTable(const std::vector<ChannelRecord>& records);
    // Our commits whose answer (PropertiesChanged) has not come yet.
    std::deque<std::vector<ChannelRecord>> channelEchoes;

    // Notifications built before the agent serves, oldest first (modelMutex).
    bool notificationsOpen = false;
    std::deque<Notification> heldNotifications;

    // Access rules and notification targets (SNMP thread).
    CommunityTbl communityRows;  // snmpCommunityTable; SNMP thread only
    void configureAccess();
    void configureTrapTargets(const std::vector<std::string>& addresses);
};

/*
 * Holds the agent's view of the sensor service: D-Bus threads fill it, and the SNMP handlers read
 * it under one mutex. Two bus connections each run a loop. Measurement and max-hold signals reach
 * handleDataAvailable and handleLastThresholdMeasurement, and property changes reach
 * handlePropertiesChanged. Work that touches Net-SNMP, such as trap targets, access, the channel
 * table rebuild and notification sending, is posted to the SNMP queue rather than run on a bus
 * thread. Notifications built before openNotifications are kept in a bounded queue and sent when
 * it is called. The static instance pointer allows one model at a time.
 */
#include "SensorModel.hpp"

#include <sys/sysinfo.h>
#include <syslog.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <limits>
#include <utility>

#include "AgentDbus.hpp"
#include "AgentLog.hpp"
#include "AlarmTrapSender.hpp"
#include "Coding.hpp"
#include "FactorySettings.hpp"
#include "FileUtil.hpp"
#include "Limits.hpp"
#include "Paths.hpp"
#include "ServiceSettings.hpp"
#include "SettingsReload.hpp"
#include "SnmpQueue.hpp"
#include "TextSafety.hpp"

using agentcoding::bounded;
using agentcoding::boundedList;
using agentcoding::flag;
using agentcoding::maxHoldTimeText;
using agentcoding::nearest;
using agentcoding::truncated;

// Set by the constructor, and cleared when it throws or when the model is destroyed.
SensorModel* SensorModel::instance = nullptr;

namespace {

// E.g. 3000000000 gives 2147483647; values up to that limit pass unchanged.
std::int32_t clampToInt32(std::uint32_t v) {
    return v > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
               ? std::numeric_limits<std::int32_t>::max()
               : static_cast<std::int32_t>(v);
}

// True only for an OID of the same length with every arc equal.
bool isOid(const SubOid& oid, std::initializer_list<std::uint32_t> want) {
    return oid.size() == want.size() && std::equal(oid.begin(), oid.end(), want.begin());
}

// Notifications kept while the agent starts: enough for every alarm of a
// full sensor to come and go a few times.
constexpr std::size_t kHeldNotifications = 100;

// Field positions of MeasurementRecord.
enum { kChan, kFwd, kRefl, kVswr, kTemp, kFwdMin, kFwdMax, kVswrMin, kVswrMax, kIn1, kIn2, kPtt,
       kOverall, kChanges };

// Plain functions handed to the proxies together with the model pointer, forwarding each signal to
// its member handler.
void onData(SensorModel* m, const MeasurementRecord& r) {
    m->handleDataAvailable(r);
}
void onMaxHold(SensorModel* m, const MaxHoldRecord& r) {
    m->handleLastThresholdMeasurement(r);
}
void onChanged(SensorModel* m, const std::map<std::string, sdbus::Variant>& changed) {
    m->handlePropertiesChanged(changed);
}

}  // namespace

SensorModel::SensorModel(BusLostHandler onBusLost) {
    // A second model prints an error and ends the process with status 1.
    if (instance != nullptr) {
        std::cout << "\nERROR - More than one SensorModel instance created." << std::endl;
        std::exit(1);
    }
    // All three communities start at the factory default until the service's properties replace
    // them.
    communityReadOnly = zr::factory::kDefaultCommunity;
    communityReadWrite = zr::factory::kDefaultCommunity;
    communityTrap = zr::factory::kDefaultCommunity;
    // Set before any bus object exists; the catch below clears it again if building fails.
    instance = this;
    try {
        dataConnection = std::make_unique<BusConnection>();
        propertiesConnection = std::make_unique<BusConnection>();
        // Bounds the reads of the settings and of the name's owner: a stalled
        // service holds up no other interface for long.
        propertiesConnection->get().setMethodCallTimeout(kSettingsReadTimeout);
        dataProxy = std::make_unique<AgentDataProxy>(dataConnection->get(), destination, objectPath,
                                                     this, &onData, &onMaxHold);
        propertiesProxy = std::make_unique<AgentPropertiesProxy>(
            propertiesConnection->get(), destination, objectPath, this, &onChanged);
        reloader = std::make_unique<SettingsReloader>(*this, propertiesConnection->get());
        ownerWatch = std::make_unique<NameOwnerWatch>(
            propertiesConnection->get(), destination,
            [this](const std::string& owner) { serviceOwnerChanged(owner); });
        trapSender = std::make_unique<AlarmTrapSender>(this);
        // Both loops share one handler: the caller's handler when one was given, otherwise a log
        // record.
        auto lost = [onBusLost = std::move(onBusLost)](const std::string& reason) {
            if (onBusLost) {
                onBusLost(reason);
            } else {
                agentlog::write(LOG_ERR, "dbus: lost the D-Bus connection: " + reason);
            }
        };
        // The loops start only once every proxy, the reloader and the owner watch exist.
        dataConnection->startLoop(lost);
        propertiesConnection->startLoop(lost);
        // Asked once the watch listens: the answer and every later change
        // arrive in order.
        ownerWatch->askOwner();
    } catch (...) {
        // On any failure the loops stop, the parts built so far go, and the exception goes on to
        // the caller.
        stopBus();
        instance = nullptr;
        throw;
    }
}

SensorModel::~SensorModel() {
    // The proxies' threads write into this object: they end first.
    stopBus();
    // The trap sender goes only after the bus has stopped.
    trapSender.reset();
    std::lock_guard<std::mutex> lock(modelMutex);
    channelRows.clear();
    targetAddresses.clear();
    instance = nullptr;
}

// Every step checks or resets a unique_ptr, so this also works on a partly built model from the
// constructor's catch.
void SensorModel::stopBus() {
    // No handler or reply runs once the loops are left (the reloader's reads
    // are answered on the properties loop); the proxies go before their
    // connections.
    if (dataConnection) dataConnection->stop();
    if (propertiesConnection) propertiesConnection->stop();
    reloader.reset();
    ownerWatch.reset();
    propertiesProxy.reset();
    dataProxy.reset();
    propertiesConnection.reset();
    dataConnection.reset();
}

// Each property is decoded and stored under the lock on its own. A value of the wrong type throws
// in get<>, and that property is logged and dropped while the rest of the map still applies.
void SensorModel::handlePropertiesChanged(const std::map<std::string, sdbus::Variant>& changed) {
    for (const auto& [name, value] : changed) {
        try {
            if (name == "SensorName") {
                const std::string v = bounded(value.get<std::string>());
                std::lock_guard<std::mutex> lock(modelMutex);
                sensorName = v;
            } else if (name == "AlarmEnable") {
                const auto v = value.get<std::uint8_t>();
                std::lock_guard<std::mutex> lock(modelMutex);
                // Bus value 0 becomes SNMP 1 and any other value becomes 2, the reverse of what a
                // SET writes.
                alarmEnable = v == 0 ? 1 : 2;
            } else if (name == "AlarmMode") {
                const auto v = value.get<std::uint8_t>();
                std::lock_guard<std::mutex> lock(modelMutex);
                alarmMode = v == 0 ? 1 : 2;
            } else if (name == "ForwardMin") {
                const auto v = value.get<double>();
                std::lock_guard<std::mutex> lock(modelMutex);
                // Limits are kept as scaled integers: forward power in tenths (2.5 gives 25) and
                // VSWR in hundredths (1.5 gives 150).
                forwardMinLimit = nearest(v * 10.0);
            } else if (name == "ForwardMax") {
                const auto v = value.get<double>();
                std::lock_guard<std::mutex> lock(modelMutex);
                forwardMaxLimit = nearest(v * 10.0);
            } else if (name == "VSWRMin") {
                const auto v = value.get<double>();
                std::lock_guard<std::mutex> lock(modelMutex);
                vswrMinLimit = nearest(v * 100.0);
            } else if (name == "VSWRMax") {
                const auto v = value.get<double>();
                std::lock_guard<std::mutex> lock(modelMutex);
                vswrMaxLimit = nearest(v * 100.0);
            } else if (name == "SNMPManagerAddress") {
                const auto v = boundedList(value.get<std::vector<std::string>>());
                {
                    std::lock_guard<std::mutex> lock(modelMutex);
                    managerAddresses = v;
                }
                // The list is copied into the task, so the SNMP thread configures this value even
                // if a later change arrives before it runs.
                snmpQueue().post([this, v] { configureTrapTargets(v); });
            } else if (name == "SNMPCommunityReadOnly" || name == "SNMPCommunityReadWrite") {
                const std::string v = bounded(value.get<std::string>());
                {
                    std::lock_guard<std::mutex> lock(modelMutex);
                    (name == "SNMPCommunityReadOnly" ? communityReadOnly : communityReadWrite) = v;
                }
                // Access is rebuilt on the SNMP thread, after the new community is stored.
                snmpQueue().post([this] { configureAccess(); });
            } else if (name == "SNMPCommunityTrap") {
                const std::string v = bounded(value.get<std::string>());
                {
                    std::lock_guard<std::mutex> lock(modelMutex);
                    communityTrap = v;
                }
                // A new trap community redoes access and then the trap targets. The manager list
                // is read under the lock when the task runs, not when it is posted.
                snmpQueue().post([this] {
                    configureAccess();
                    std::vector<std::string> addresses;
                    {
                        std::lock_guard<std::mutex> lock(modelMutex);
                        addresses = managerAddresses;
                    }
                    configureTrapTargets(addresses);
                });
            } else if (name == "SNMPTrapsEnable") {
                const auto v = value.get<std::uint8_t>();
                std::lock_guard<std::mutex> lock(modelMutex);
                // Bus 1 becomes SNMP 2 and anything else becomes 1, matching what coded() writes
                // for a SET.
                trapsEnable = v == 1 ? 2 : 1;
            } else if (name == "SNMPSetsEnable") {
                const auto v = value.get<std::uint8_t>();
                std::lock_guard<std::mutex> lock(modelMutex);
                setsEnable = v == 1 ? 2 : 1;
            } else if (name == "AlarmDelay") {
                const auto v = value.get<std::uint32_t>();
                std::lock_guard<std::mutex> lock(modelMutex);
                alarmDelay = v;
            } else if (name == "MinSignalThreshold") {
                const auto v = value.get<double>();
                std::lock_guard<std::mutex> lock(modelMutex);
                minSignalThreshold = nearest(v * 100.0);
            } else if (name == "Channel") {
                auto records = value.get<std::vector<ChannelRecord>>();
                // The whole channel table is rebuilt on the SNMP thread from the full record list.
                snmpQueue().post(
                    [this, records = std::move(records)] { rebuildChannelTable(records); });
            }
        } catch (const std::exception& e) {
            agentlog::write(LOG_ERR, "PropertiesChanged: " + name + " dropped: " + e.what());
        }
    }
}

void SensorModel::handleDataAvailable(const MeasurementRecord& r) {
    const std::uint32_t n = r.get<kChan>();
    // A bit set of what changed: bits 0 to 3 for the sensor as a whole, bits 0 to 4 for a channel.
    const unsigned bits = r.get<kChanges>();
    std::vector<std::uint32_t> kinds;
    std::vector<Notification> notes;
    {
        std::lock_guard<std::mutex> lock(modelMutex);
        // Channel 0 is the sensor as a whole; any other number is a row of the channel table.
        if (n == 0) {
            forwardPower = nearest(r.get<kFwd>() * 10.0);
            reflectedPower = nearest(r.get<kRefl>() * 10.0);
            vswr = nearest(r.get<kVswr>() * 100.0);
            temperature = nearest(r.get<kTemp>() * 10.0);
            struct sysinfo info {};
            // If sysinfo fails, upTime keeps its previous value.
            if (::sysinfo(&info) == 0) upTime = clampToInt32(static_cast<std::uint32_t>(info.uptime));
            vswrMinAlarm = flag(r.get<kVswrMin>());
            vswrMaxAlarm = flag(r.get<kVswrMax>());
            forwardMinAlarm = flag(r.get<kFwdMin>());
            forwardMaxAlarm = flag(r.get<kFwdMax>());
            for (unsigned k = 0; k < 4; ++k) {
                if (bits & (1u << k)) kinds.push_back(k);
            }
        } else {
            DigChanTblRow row;
            // A channel beyond the table or with no row drops the whole record, so no notification
            // is sent for it.
            if (n > channelRows.count() || !channelRows.get(n, row)) return;
            row.setColumn(19, nearest(r.get<kFwd>() * 10.0));
            row.setColumn(20, nearest(r.get<kRefl>() * 10.0));
            row.setColumn(21, nearest(r.get<kVswr>() * 100.0));
            row.setColumn(7, flag(r.get<kVswrMin>()));
            row.setColumn(9, flag(r.get<kVswrMax>()));
            row.setColumn(11, flag(r.get<kFwdMin>()));
            row.setColumn(13, flag(r.get<kFwdMax>()));
            row.setColumn(18, flag(r.get<kPtt>()));
            channelRows.put(n, row);
            // Channel bits 0 to 4 become kinds 4 to 8, e.g. a change value of 0b00101 gives kinds
            // 4 and 6.
            for (unsigned k = 0; k < 5; ++k) {
                if (bits & (1u << k)) kinds.push_back(4 + k);
            }
        }
        // Built under the same lock as the update: each notification carries
        // the values of this record, whatever changes the rows next.
        for (const auto kind : kinds) {
            Notification note;
            // A kind the sender cannot build, or a missing sender, yields no notification.
            if (trapSender && trapSender->build(kind, n, note)) notes.push_back(std::move(note));
        }
        if (!notificationsOpen) {
            // Before the coldStart: kept for later, the newest few only.
            for (auto& note : notes) heldNotifications.push_back(std::move(note));
            while (heldNotifications.size() > kHeldNotifications) heldNotifications.pop_front();
            notes.clear();
        }
    }
    // Net-SNMP is single-threaded: the sending happens on the SNMP thread.
    for (auto& note : notes) {
        snmpQueue().post([note = std::move(note)] { sendNotification(note); });
    }
}

// The held queue is swapped out in the same locked step that sets notificationsOpen, so no
// notification is both held and posted. Sending then happens outside the lock.
void SensorModel::openNotifications() {
    std::deque<Notification> held;
    {
        std::lock_guard<std::mutex> lock(modelMutex);
        notificationsOpen = true;
        held.swap(heldNotifications);
    }
    for (const auto& note : held) sendNotification(note);
}

// The time text is formatted before the lock is taken. Channel 0 and unknown channels are ignored,
// and columns 22 to 24 take the max-hold values, scaled as for live measurements.
void SensorModel::handleLastThresholdMeasurement(const MaxHoldRecord& r) {
    const std::uint32_t n = r.get<0>();
    const std::string when = maxHoldTimeText(r.get<4>());
    std::lock_guard<std::mutex> lock(modelMutex);
    DigChanTblRow row;
    if (n == 0 || n > channelRows.count() || !channelRows.get(n, row)) return;
    row.setColumn(22, nearest(r.get<1>() * 10.0));
    row.setColumn(23, nearest(r.get<2>() * 10.0));
    row.setColumn(24, nearest(r.get<3>() * 100.0));
    row.maxHoldTime = when;
    channelRows.put(n, row);
}

// The alternative already held in value decides whether a text or an integer object is looked up.
// An OID of the other kind, or one not listed, returns false and leaves value unchanged.
bool SensorModel::getScalarValue(const SubOid& oid, ScalarValue& value) {
    std::lock_guard<std::mutex> lock(modelMutex);
    if (std::holds_alternative<std::string>(value)) {
        const std::string* field = nullptr;
        if (isOid(oid, {522, 0})) field = &firmwareVersion;
        else if (isOid(oid, {300, 1, 0})) field = &sensorName;
        else if (isOid(oid, {300, 2, 0})) field = &model;
        else if (isOid(oid, {300, 3, 0})) field = &serial;
        else if (isOid(oid, {300, 31, 0})) field = &calDate;
        else if (isOid(oid, {300, 32, 0})) field = &appVersion;
        if (field == nullptr) return false;
        value = *field;
        return true;
    }
    // Stored 2 reads as 2; any other value reads as 1.
    auto alarm = [](std::int32_t v) { return v == 2 ? 2 : 1; };
    std::int32_t v = 0;
    // LeafChannelAdd always reads 0.
    if (oid.size() == 2 && oid[0] == 321 && oid[1] == 0) {
        v = 0;
    } else if (oid.size() == 3 && oid[0] == 300 && oid[2] == 0) {
        switch (oid[1]) {
            case 4: v = vswrMinLimit; break;
            case 5: v = alarm(vswrMinAlarm); break;
            case 6: v = vswrMaxLimit; break;
            case 7: v = alarm(vswrMaxAlarm); break;
            case 8: v = forwardMinLimit; break;
            case 9: v = alarm(forwardMinAlarm); break;
            case 10: v = forwardMaxLimit; break;
            case 11: v = alarm(forwardMaxAlarm); break;
            case 14: v = forwardPower; break;
            case 15: v = reflectedPower; break;
            case 16: v = vswr; break;
            case 17: v = alarm(alarmEnable); break;
            case 18: v = alarmMode == 1 ? 1 : 2; break;
            // LeafResetAlarms always reads 0.
            case 19: v = 0; break;
            case 20: v = clampToInt32(alarmDelay); break;
            case 21: v = alarm(trapsEnable); break;
            case 27: v = upTime; break;
            case 30: v = temperature; break;
            case 33: v = minSignalThreshold; break;
            default: return false;
        }
    } else {
        return false;
    }
    value = v;
    return true;
}

// Returns the part after the first '=' on the first line of the artifact file, or the fallback
// when that line cannot be read whole or reading throws.
std::string SensorModel::readFirmwareVersion() {
    // Read at every reload; only what differs from the last read is logged.
    static std::mutex logMutex;
    static std::string lastLogged;
    const auto report = [](int priority, const std::string& text) {
        {
            std::lock_guard<std::mutex> lock(logMutex);
            // Only the comparison and the update of lastLogged are under the lock; the write
            // itself happens outside it.
            if (text == lastLogged) return;
            lastLogged = text;
        }
        agentlog::write(priority, text);
    };
    const std::string fallback = "quorv-zr20-xxxxxxx-0.0.yyyymmdd.n";
    try {
        // A line of any sane length is read whole (a megabyte at most, as
        // for the service's documents); one beyond that gives the fallback.
        const auto line = zr::file::readFirstLineBounded(
            zr::paths::resolve(zr::paths::kArtifactInfo), zr::limits::kSettingsFileBytes);
        if (line.status == zr::file::BoundedText::Status::TooLarge) {
            report(LOG_ERR, "main: firmware version line longer than " +
                                std::to_string(zr::limits::kSettingsFileBytes) + " bytes, not read");
        }
        // Any status other than Read, including TooLarge, gives the fallback.
        if (line.status != zr::file::BoundedText::Status::Read) return fallback;
        // The value is taken from the whole line first: a long name before
        // the "=" must not push the version out of the bound.
        const std::string& first = line.text;
        // E.g. the line "version=1.2.3" gives "1.2.3"; a line without '=' is taken whole.
        const auto eq = first.find('=');
        const std::string version =
            bounded(eq == std::string::npos ? first : first.substr(eq + 1));
        // The file's bytes go to the log escaped: a carriage return or a
        // terminal control in it must not rewrite what the log shows.
        report(LOG_ERR, "main: firmware version line \"" + zr::text::forLog(bounded(first)) +
                            "\" gives \"" + zr::text::forLog(version) + "\"");
        return version;
    } catch (const std::exception& e) {
        report(LOG_ERR, std::string("main: firmware version: ") + e.what());
        return fallback;
    }
}

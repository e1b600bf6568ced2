/*
 * Implements the multichannel settings server. Getters copy the channel or user-input list into
 * records while holding settingsMutex. Setters first check the records and build a log line, then
 * apply the records through UpdateFromRecords. UpdateFromRecords passes ChangeSettings an apply
 * lambda and an undo lambda, so a failed apply or file write gives the touched items their old
 * records back. The expander-board flag comes from the calibration data. emit_all_settings queues
 * one announcement naming every setting.
 */
#include "dbus/DbusServerMultiChannel.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "Limits.hpp"
#include "Logger.hpp"
#include "TextSafety.hpp"
#include "config/CalDataMultiChannel.hpp"

namespace DBusServer {

DbusSettingsManagerMultiChannel::DbusSettingsManagerMultiChannel(sdbus::IConnection& connection,
                                                                 const std::string& objectPath,
                                                                 CalData* calData,
                                                                 const std::string& settingsFile)
    : DbusSettingsManager(connection, objectPath) {
    // cal_data is set before registerAdaptor, so ExpanderBoard sees the given pointer from the
    // first call onward.
    cal_data = calData;
    registerAdaptor();
    settings_file = settingsFile;
}

DbusSettingsManagerMultiChannel::~DbusSettingsManagerMultiChannel() {
    unregisterAdaptor();
}

namespace {
// These overloads let UpdateFromRecords snapshot either list, choosing the conversion by the
// element type.
ChannelRecord ToRecord(const zrx::multichannel::Channel& c) {
    return c.ToChannelRecord();
}
UserInputRecord ToRecord(const zrx::multichannel::UserInputSettings& u) {
    return u.ToUserInputRecord();
}

// Throws the member's error before anything is locked or changed; a list of exactly
// kRecordsPerWrite records passes.
template <typename Record>
void checkRecordCount(const std::string& property, const std::vector<Record>& records) {
    if (records.size() > zr::limits::kRecordsPerWrite) {
        throw sdbus::Error(
            ManagerErrorName(property),
            property + ": more than " + std::to_string(zr::limits::kRecordsPerWrite) + " records");
    }
}

// Limits that JSON cannot store (NaN, infinity) and names beyond their bound
// are refused before anything changes.
void checkChannelRecords(const std::vector<ChannelRecord>& records) {
    checkRecordCount("Channel", records);
    static const char* const kLimitNames[] = {"ChAlarmForwardMin", "ChAlarmForwardMax",
                                              "ChAlarmVSWRMin", "ChAlarmVSWRMax",
                                              "ChForwardMaxHoldThreshold"};
    // Record numbers in messages start at 1, and get<7> to get<11> map in order onto kLimitNames.
    // For example, a NaN in get<9> of records[2] gives "Channel: record 3 ChAlarmVSWRMin is not a
    // finite number".
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ChannelRecord& r = records[i];
        const double limits[] = {r.get<7>(), r.get<8>(), r.get<9>(), r.get<10>(), r.get<11>()};
        for (std::size_t k = 0; k < 5; ++k) {
            if (!std::isfinite(limits[k])) {
                throw sdbus::Error(ManagerErrorName("Channel"),
                                   "Channel: record " + std::to_string(i + 1) + " " +
                                       kLimitNames[k] + " is not a finite number");
            }
        }
        // The bound is checked on size(), so it counts bytes, not characters.
        if (r.get<12>().size() > zr::limits::kNameBytes) {
            throw sdbus::Error(ManagerErrorName("Channel"),
                               "Channel: record " + std::to_string(i + 1) + " name longer than " +
                                   std::to_string(zr::limits::kNameBytes) + " bytes");
        }
    }
}
}  // namespace

template <typename List, typename Record>
void DbusSettingsManagerMultiChannel::UpdateFromRecords(
    const std::string& property, List zrx::multichannel::SettingsMultiChannel::*list,
    const std::vector<Record>& records) {
    // Records beyond the list length are ignored, and items beyond the record count keep their
    // settings. For example, 20 records against 16 channels apply 16; 3 records change channels 1
    // to 3 only.
    const std::size_t count = std::min(records.size(), (settings.*list).size());
    std::vector<Record> previous;
    ChangeSettings(
        property,
        [&](zrx::multichannel::SettingsMultiChannel& s) {
            for (std::size_t i = 0; i < count; ++i) {
                // The old record is saved before the item is updated. So if an update throws part
                // way, undo also restores the item that threw, and restores no item that apply
                // never reached.
                previous.push_back(ToRecord((s.*list)[i]));
                (s.*list)[i].UpdateFromRecord(records[i]);
            }
        },
        [&](zrx::multichannel::SettingsMultiChannel& s) {
            for (std::size_t i = 0; i < previous.size(); ++i) {
                (s.*list)[i].UpdateFromRecord(previous[i]);
            }
        });
}

std::uint8_t DbusSettingsManagerMultiChannel::ExpanderBoard() {
    // The cast yields null when cal_data is null or points to another CalData type; the flag is
    // then 0.
    const auto* cal = dynamic_cast<const CalDataMultiChannel*>(cal_data);
    return cal != nullptr && cal->Expander_Board ? 1 : 0;
}

std::vector<ChannelRecord> DbusSettingsManagerMultiChannel::Channel() {
    // Held while copying, so an update made in place by the engine is never seen half done.
    std::lock_guard<std::mutex> lock(settingsMutex);
    std::vector<ChannelRecord> records;
    records.reserve(settings.Channels.size());
    for (const auto& channel : settings.Channels) records.push_back(channel.ToChannelRecord());
    return records;
}

void DbusSettingsManagerMultiChannel::Channel(const std::vector<ChannelRecord>& value) {
    checkChannelRecords(value);
    // The log line is built before the change but logged only after UpdateFromRecords returns. A
    // refused or failed write throws first and so never logs its records. Channel text is passed
    // through zr::text::forLog.
    const std::size_t count = std::min(value.size(), settings.Channels.size());
    std::ostringstream message;
    message << "Settings:Channel: ";
    for (std::size_t i = 0; i < count; ++i) {
        message << "{" << zr::text::forLog(ChannelRecordToString(value[i])) << "},\n";
    }
    LOG(info) << "Channel update_settings";
    UpdateFromRecords("Channel", &zrx::multichannel::SettingsMultiChannel::Channels, value);
    LOG(info) << message.str();
}

std::vector<UserInputRecord> DbusSettingsManagerMultiChannel::UserInputSettings() {
    std::vector<UserInputRecord> records;
    std::ostringstream message;
    message << "Settings:UserInputSettings getter: ";
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        for (const auto& input : settings.UserInputs) {
            records.push_back(input.ToUserInputRecord());
            message << UserInputRecordToString(records.back()) << ' ';
        }
    }
    // Logged after the lock is released, keeping log output out of the settingsMutex section.
    LOG(debug) << message.str();
    return records;
}

void DbusSettingsManagerMultiChannel::UserInputSettings(const std::vector<UserInputRecord>& value) {
    checkRecordCount("UserInputSettings", value);
    const std::size_t count = std::min(value.size(), settings.UserInputs.size());
    std::ostringstream message;
    message << "Settings:UserInputSettings: ";
    for (std::size_t i = 0; i < count; ++i) {
        message << "{" << UserInputRecordToString(value[i]) << "}, ";
    }
    LOG(info) << "UserInputSettings update_settings";
    UpdateFromRecords("UserInputSettings", &zrx::multichannel::SettingsMultiChannel::UserInputs,
                      value);
    LOG(info) << message.str();
}

void DbusSettingsManagerMultiChannel::emit_all_settings() {
    // Sent once the outermost change (the factory reload) has let go.
    ChangeScope scope(*this);
    QueueAnnouncement({"SensorName", "Accounts", "AlarmEnable", "AlarmMode", "MinSignalThreshold",
                       "ForwardMin", "ForwardMax", "VSWRMin", "VSWRMax", "SNMPManagerAddress",
                       "SNMPCommunityReadOnly", "SNMPCommunityReadWrite", "SNMPCommunityTrap",
                       "SNMPTrapsEnable", "SNMPSetsEnable", "AlarmDelay", "Channel",
                       "UserInputSettings"});
}

}  // namespace DBusServer

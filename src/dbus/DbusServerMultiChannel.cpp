#include "dbus/DbusServerMultiChannel.hpp"

#include <algorithm>
#include <sstream>

#include "Logger.hpp"
#include "config/CalDataMultiChannel.hpp"

namespace DBusServer {

DbusSettingsManagerMultiChannel::DbusSettingsManagerMultiChannel(sdbus::IConnection& connection,
                                                                 const std::string& objectPath,
                                                                 CalData* calData,
                                                                 const std::string& settingsFile)
    : DbusSettingsManager(connection, objectPath) {
    cal_data = calData;
    registerAdaptor();
    settings_file = settingsFile;
}

DbusSettingsManagerMultiChannel::~DbusSettingsManagerMultiChannel() {
    unregisterAdaptor();
}

namespace {
ChannelRecord ToRecord(const zrx::multichannel::Channel& c) {
    return c.ToChannelRecord();
}
UserInputRecord ToRecord(const zrx::multichannel::UserInputSettings& u) {
    return u.ToUserInputRecord();
}
}  // namespace

template <typename List, typename Record>
void DbusSettingsManagerMultiChannel::UpdateFromRecords(
    const std::string& property, List zrx::multichannel::SettingsMultiChannel::*list,
    const std::vector<Record>& records) {
    const std::size_t count = std::min(records.size(), (settings.*list).size());
    std::vector<Record> previous;
    ChangeSettings(
        property,
        [&](zrx::multichannel::SettingsMultiChannel& s) {
            for (std::size_t i = 0; i < count; ++i) {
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
    const auto* cal = dynamic_cast<const CalDataMultiChannel*>(cal_data);
    return cal != nullptr && cal->Expander_Board ? 1 : 0;
}

std::vector<ChannelRecord> DbusSettingsManagerMultiChannel::Channel() {
    std::lock_guard<std::mutex> lock(settingsMutex);
    std::vector<ChannelRecord> records;
    records.reserve(settings.Channels.size());
    for (const auto& channel : settings.Channels) records.push_back(channel.ToChannelRecord());
    return records;
}

void DbusSettingsManagerMultiChannel::Channel(const std::vector<ChannelRecord>& value) {
    const std::size_t count = std::min(value.size(), settings.Channels.size());
    std::ostringstream message;
    message << "Settings:Channel: ";
    for (std::size_t i = 0; i < count; ++i) {
        message << "{" << ChannelRecordToString(value[i]) << "},\n";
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
    LOG(debug) << message.str();
    return records;
}

void DbusSettingsManagerMultiChannel::UserInputSettings(const std::vector<UserInputRecord>& value) {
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
    emitPropertiesChangedSignal(
        com::quorv::Sensor::zr20::Manager_adaptor::INTERFACE_NAME,
        {"SensorName", "Accounts", "AlarmEnable", "AlarmMode", "MinSignalThreshold", "ForwardMin",
         "ForwardMax", "VSWRMin", "VSWRMax", "SNMPManagerAddress", "SNMPCommunityReadOnly",
         "SNMPCommunityReadWrite", "SNMPCommunityTrap", "SNMPTrapsEnable", "SNMPSetsEnable",
         "AlarmDelay", "Channel", "UserInputSettings"});
}

}  // namespace DBusServer

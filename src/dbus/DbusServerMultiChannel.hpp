#pragma once
// The settings server of the multichannel sensor: the expander-board flag,
// the 16 channels, the 2 user inputs and the announcement of all settings.
// The measurement engine derives from it (and from DbusADCManager).

#include <sdbus-c++/sdbus-c++.h>
#include <cstdint>
#include <string>
#include <vector>

#include "config/Records.hpp"
#include "dbus/DbusServerBase.hpp"

class CalData;

namespace DBusServer {

class DbusSettingsManagerMultiChannel : public DbusSettingsManager {
public:
    // Publishes the Manager interface at `objectPath`. `calData` must point
    // to a CalDataMultiChannel that outlives the server. `settingsFile` is the
    // system name of the settings file (resolved when opened); it is not read
    // here: the engine reads it once it is built.
    DbusSettingsManagerMultiChannel(sdbus::IConnection& connection, const std::string& objectPath,
                                    CalData* calData, const std::string& settingsFile);
    // Withdraws the object from the bus before anything else goes.
    virtual ~DbusSettingsManagerMultiChannel();

    std::uint8_t ExpanderBoard() override;
    // Always 16 records, channel 1 first.
    std::vector<ChannelRecord> Channel() override;
    // Applies the records to channels 1, 2, ... (at most 16); the rest keep
    // their settings.
    void Channel(const std::vector<ChannelRecord>& value) override;
    // Always 2 records.
    std::vector<UserInputRecord> UserInputSettings() override;
    void UserInputSettings(const std::vector<UserInputRecord>& value) override;

    void emit_all_settings() override;

private:
    // Applies `records` to the first items of the settings list `list` (as
    // many as both have) as one change `property`; when the change is not
    // kept, those items get their previous records back.
    template <typename List, typename Record>
    void UpdateFromRecords(const std::string& property,
                           List zrx::multichannel::SettingsMultiChannel::*list,
                           const std::vector<Record>& records);
};

}  // namespace DBusServer

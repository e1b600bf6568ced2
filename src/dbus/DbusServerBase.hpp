#pragma once
// The settings server: the Manager interface on top of the live settings
// document, which it persists in the settings file.
//
// Threads: property calls and the account methods arrive on the D-Bus
// thread, a factory reset on the main thread, and the measurement engine
// reads and updates the channels and inputs in place. `settingsMutex` guards
// `settings`; it is held only for short in-memory work, never across a file
// write, a password hash or a D-Bus call. Changes (mutate, write, announce)
// are serialised by a second, private lock (ChangeScope), so the file always
// holds the state of one complete change.
//
// No lock of ours is ever held while calling into the D-Bus library: the
// D-Bus thread holds the library's connection lock while it runs a setter
// and then waits for ours, so an emission under ours would deadlock. A
// change queues its announcement (and what must follow it, such as an alarm
// reset) under the change lock; the thread that made the change sends them,
// in the order queued, once its outermost change scope has let go. So a
// setter's PropertiesChanged is on the bus before its reply: no other
// thread, held up by the D-Bus thread, sends it later.
//
// Paths: `settings_file` holds the system name ("/etc/quorv/settings_file.json");
// it is resolved with zr::paths::resolve each time the file is opened.

#include <sdbus-c++/sdbus-c++.h>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Logger.hpp"
#include "config/Records.hpp"
#include "config/SettingsMultiChannel.hpp"
#include "zr20dbus/Manager_adaptor.h"

class CalData;

namespace DBusServer {

// Value of the SensorApplicationVersion property.
extern const std::string ApplicationVersion;

// The settings file could not be replaced; it keeps its previous content.
class SettingsWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The D-Bus error name of a failing Manager member:
// "com.quorv.Sensor.zr20.Manager." followed by the member's name.
std::string ManagerErrorName(const std::string& member);

class DbusSettingsManager
    : public sdbus::AdaptorInterfaces<com::quorv::Sensor::zr20::Manager_adaptor,
                                      sdbus::Properties_adaptor> {
public:
    // Creates the object on `connection` at `objectPath` with the Manager
    // members registered but not yet published (the derived class finishes
    // the registration), default settings and an empty settings-file path.
    DbusSettingsManager(sdbus::IConnection& connection, std::string objectPath);
    DbusSettingsManager(const DbusSettingsManager&) = delete;
    DbusSettingsManager& operator=(const DbusSettingsManager&) = delete;

    // Account methods.
    std::vector<std::uint32_t> UpdateUser(const std::vector<NewUserRecord>& newUsers,
                                          const std::vector<AccountRecord>& moddedUsers,
                                          const std::vector<std::uint32_t>& removedUsers) override;
    std::uint8_t SubmitPassword(const std::string& password, const std::uint8_t& mode,
                                const std::uint32_t& id) override;

    // Identity.
    std::string Model() override;
    std::string Serial() override;
    std::string CalDate() override;
    std::string SensorApplicationVersion() override;
    // Implemented by the multichannel server.
    std::uint8_t ExpanderBoard() override = 0;

    // Settings: getter and setter of each read-write property.
    std::string SensorName() override;
    void SensorName(const std::string& value) override;
    double MinSignalThreshold() override;
    void MinSignalThreshold(const double& value) override;
    std::vector<AccountRecord> Accounts() override;
    std::uint8_t AlarmEnable() override;
    void AlarmEnable(const std::uint8_t& value) override;
    std::uint8_t AlarmMode() override;
    void AlarmMode(const std::uint8_t& value) override;
    double ForwardMin() override;
    void ForwardMin(const double& value) override;
    double ForwardMax() override;
    void ForwardMax(const double& value) override;
    double VSWRMin() override;
    void VSWRMin(const double& value) override;
    double VSWRMax() override;
    void VSWRMax(const double& value) override;
    std::vector<std::string> SNMPManagerAddress() override;
    void SNMPManagerAddress(const std::vector<std::string>& value) override;
    std::string SNMPCommunityReadOnly() override;
    void SNMPCommunityReadOnly(const std::string& value) override;
    std::string SNMPCommunityReadWrite() override;
    void SNMPCommunityReadWrite(const std::string& value) override;
    std::string SNMPCommunityTrap() override;
    void SNMPCommunityTrap(const std::string& value) override;
    std::uint8_t SNMPTrapsEnable() override;
    void SNMPTrapsEnable(const std::uint8_t& value) override;
    std::uint8_t SNMPSetsEnable() override;
    void SNMPSetsEnable(const std::uint8_t& value) override;
    std::uint32_t AlarmDelay() override;
    void AlarmDelay(const std::uint32_t& value) override;

    // Implemented by the multichannel server.
    std::vector<ChannelRecord> Channel() override = 0;
    void Channel(const std::vector<ChannelRecord>& value) override = 0;
    std::vector<UserInputRecord> UserInputSettings() override = 0;
    void UserInputSettings(const std::vector<UserInputRecord>& value) override = 0;

    // The sensor-wide PTT mode has no property; same steps as a setter.
    void PTTMode(const std::uint8_t& value);

    // Plain accessors (each a consistent read under the lock).
    ::AlarmEnable GetAlarmEnable() const;
    ::AlarmStatus GetAlarmStatus() const;
    LineMode GetPTT() const;
    std::uint8_t GetPTTByte() const;
    bool GetSNMPTrapsEnabled() const;
    bool GetSNMPSetsEnabled() const;
    std::vector<ChannelRecord> GetChannelRecords();
    std::vector<UserInputRecord> GetUserInputRecords();

    // A consistent copy of the live settings.
    zrx::multichannel::SettingsMultiChannel SettingsCopy() const;

    // Reads the settings file into `settings`. A missing file changes
    // nothing. A file that cannot be read or parsed is logged, moved aside
    // to "<name>.bad" when it is a regular file (left alone otherwise) and
    // the settings stay as they are.
    virtual void read_user_settings();
    // Writes the file, then announces `propertyName` with PropertiesChanged
    // (sent by this thread when its outermost change scope ends; a failed
    // send is logged).
    // Throws SettingsWriteError (nothing announced) when the file cannot be
    // written. The engine extends it; an override must call this version.
    virtual void settings_changed(const std::string& propertyName);
    // One PropertiesChanged naming every setting (sent as above).
    virtual void emit_all_settings() = 0;

    // Replaces the settings file atomically (mode 0600: it holds password
    // hashes and communities). Throws SettingsWriteError.
    void write_user_settings();
    // Settings part of a factory reset: read the (factory) file, give the
    // first account the serial number as password, announce everything.
    void reload_after_reset();
    // The same, after copying `factorySettingsFile` (a system name) over the
    // settings file once more within the same change: a property written
    // between the reset key's own copy and this reload would otherwise have
    // rewritten the file from the old settings, and the reset would quietly
    // keep them. Nothing is copied when the factory file does not exist.
    void reload_after_reset(const std::string& factorySettingsFile);
    // The first account gets the calibration serial number as its password
    // and permissions 255; the file is written. std::out_of_range when there
    // is no account.
    void reset_admin_password();

protected:
    // No virtual destructor: the object is destroyed through its most
    // derived class only.
    ~DbusSettingsManager() = default;

    // Holds the change lock for one change (scopes nest on a thread). When
    // the outermost scope lets go, it releases the lock and then runs the
    // steps queued meanwhile (announcements, AfterChange steps) in order.
    class ChangeScope {
    public:
        explicit ChangeScope(DbusSettingsManager& server);
        ~ChangeScope();
        ChangeScope(const ChangeScope&) = delete;
        ChangeScope& operator=(const ChangeScope&) = delete;

    private:
        DbusSettingsManager& server_;
    };

    // Queues one PropertiesChanged naming `names`, in this order, to be
    // sent at the end of the outermost change scope. A failed send is
    // logged: the change itself is kept.
    void QueueAnnouncement(std::vector<std::string> names);
    // Runs `step` after the announcements queued so far by this change, on
    // the same thread, once the change lock is released (at once when no
    // change is under way). An exception of `step` is logged.
    void AfterChange(std::function<void()> step);

    // Reads and parses the settings file. Nothing when it does not exist or
    // was unusable (then logged and moved aside). Takes no lock.
    std::optional<nlohmann::json> ReadSettingsDocument();

    // Runs `apply` on the live settings, writes the file and announces
    // `property`; on a write failure runs `undo`, announces nothing and
    // throws the member's sdbus::Error. Returns after the announcement.
    template <typename Apply, typename Undo>
    void ChangeSettings(const std::string& property, Apply apply, Undo undo);

    zrx::multichannel::SettingsMultiChannel settings;
    CalData* cal_data = nullptr;
    std::string settings_file;
    mutable std::mutex settingsMutex;

private:
    template <typename T, typename Field>
    void SetField(const std::string& property, Field field, const T& value);

    // Serialises changes: apply, file write and queueing the announcement
    // of one change are never interleaved with another. Never taken by a
    // getter. Recursive: a factory reset holds it across the steps that take
    // it too. Only through ChangeScope.
    std::recursive_mutex changeMutex_;
    // Depth of the ChangeScopes of the thread that holds changeMutex_.
    int changeDepth_ = 0;
    // What the current change runs once it has let go of the lock, oldest
    // first; guarded by changeMutex_.
    std::vector<std::function<void()>> afterChange_;
    // Serialises the file writes themselves.
    std::mutex fileMutex_;
};

template <typename Apply, typename Undo>
void DbusSettingsManager::ChangeSettings(const std::string& property, Apply apply, Undo undo) {
    ChangeScope scope(*this);
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        try {
            apply(settings);
        } catch (const std::exception& e) {
            try {
                undo(settings);
            } catch (...) {
            }
            throw sdbus::Error(ManagerErrorName(property), e.what());
        }
    }
    try {
        settings_changed(property);
    } catch (const SettingsWriteError& e) {
        // The file keeps the previous state, so memory returns to it too.
        std::lock_guard<std::mutex> lock(settingsMutex);
        try {
            undo(settings);
        } catch (...) {
        }
        throw sdbus::Error(ManagerErrorName(property), e.what());
    } catch (const std::exception& e) {
        // The change is stored and in the file: a hook that failed after it
        // must not tell the caller that nothing happened.
        LOG(error) << "Settings:" << property << ": after the change: " << e.what();
    }
}

}  // namespace DBusServer

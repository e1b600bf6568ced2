/*
 * Implements the settings manager on the bus: account updates and password checks, property
 * getters and setters, and reading, writing and resetting the settings file. settingsMutex guards
 * the in-memory settings and is held only for short copies and assignments, never for hashing or
 * disk work. A change runs inside ChangeScope, which takes changeMutex_ (nested scopes on one
 * thread count up changeDepth_) and, when the outermost scope ends, releases it and runs the steps
 * queued by AfterChange, such as property announcements. Each change installs its new value,
 * writes the whole document under fileMutex_, and restores the earlier value when the write fails.
 */
#include "dbus/DbusServerBase.hpp"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "Config.hpp"
#include "FileUtil.hpp"
#include "Limits.hpp"
#include "Logger.hpp"
#include "Paths.hpp"
#include "TextSafety.hpp"
#include "config/CalDataMultiChannel.hpp"

namespace DBusServer {

const std::string ApplicationVersion{"3.2.0"};

// For example, member UpdateUser gives the error name <bus name>.Manager.UpdateUser.
std::string ManagerErrorName(const std::string& member) {
    return ServiceBusName + ".Manager." + member;
}

namespace {

using zrx::commonConfig::UserAccount;
using AccountList = std::vector<UserAccount>;

sdbus::Error updateUserError(const std::string& text) {
    return sdbus::Error(ManagerErrorName("UpdateUser"), text);
}

sdbus::Error submitPasswordError(const std::string& text) {
    return sdbus::Error(ManagerErrorName("SubmitPassword"), text);
}

// The first account with the ID, or end() when none has it.
AccountList::iterator findAccount(AccountList& accounts, std::uint32_t id) {
    return std::find_if(accounts.begin(), accounts.end(),
                        [id](const UserAccount& a) { return a.userID == id; });
}

// Duplicate IDs collapse into one entry, so the set answers membership tests, not counts.
std::unordered_set<std::uint32_t> idsOf(const AccountList& accounts) {
    std::unordered_set<std::uint32_t> ids;
    ids.reserve(accounts.size());
    for (const auto& a : accounts) ids.insert(a.userID);
    return ids;
}

// 0 for an empty list.
std::uint32_t largestId(const AccountList& accounts) {
    std::uint32_t maxID = 0;
    for (const auto& account : accounts) maxID = std::max(maxID, account.userID);
    return maxID;
}

// The bounds of a request, before any other check: they keep every later
// check and the list itself small.
void validate_request_size(const std::vector<NewUserRecord>& newUsers,
                           const std::vector<AccountRecord>& moddedUsers,
                           const std::vector<std::uint32_t>& removedUsers) {
    const std::string most = std::to_string(zr::limits::kAccounts);
    if (newUsers.size() > zr::limits::kAccounts || moddedUsers.size() > zr::limits::kAccounts ||
        removedUsers.size() > zr::limits::kAccounts) {
        throw updateUserError("UpdateUsers called with more than " + most + " records in one list");
    }
    const auto checkName = [](const std::string& name) {
        if (name.size() > zr::limits::kNameBytes) {
            throw updateUserError("UpdateUsers called with a user name longer than " +
                                  std::to_string(zr::limits::kNameBytes) + " bytes");
        }
    };
    // The name is element 0 of a new-user record and element 1 of an account record.
    for (const auto& user : newUsers) checkName(user.get<0>());
    for (const auto& user : moddedUsers) checkName(user.get<1>());
}

// Checks of UpdateUser, on the whole request before anything changes.
void validate_new_users(const AccountList& accounts, const std::vector<NewUserRecord>& newUsers) {
    // A name that occurs twice in the request is refused before any name is compared with the
    // stored ones.
    std::unordered_set<std::string> names;
    names.reserve(newUsers.size());
    for (const auto& user : newUsers) {
        if (!names.insert(user.get<0>()).second) {
            throw updateUserError("UpdateUsers addUsers called with duplicate user names");
        }
    }
    std::unordered_set<std::string> existing;
    existing.reserve(accounts.size());
    for (const auto& account : accounts) existing.insert(account.userName);
    for (const auto& user : newUsers) {
        if (existing.count(user.get<0>())) {
            throw updateUserError(
                "UpdateUsers addUsers called with username that matches an existing username:" +
                user.get<0>());
        }
    }
    // New IDs count on from the largest one; they must never wrap around to
    // IDs that are taken or that mean "none" (0) or the administrator (1).
    const std::uint32_t maxID = largestId(accounts);
    // Written as a subtraction so it cannot overflow: with maxID 4294967290 there is room for 5
    // more, so 5 new users fit with IDs up to 4294967295 and 6 are refused.
    if (newUsers.size() > std::numeric_limits<std::uint32_t>::max() - maxID) {
        throw updateUserError("UpdateUsers addUsers: no account ID left above " +
                              std::to_string(maxID));
    }
}

void validate_modified_users(const AccountList& accounts,
                             const std::vector<AccountRecord>& moddedUsers) {
    // Names are counted over the whole request first, so a duplicate is caught at its first
    // occurrence, not only at the second.
    std::unordered_map<std::string, std::size_t> nameCount;
    nameCount.reserve(moddedUsers.size());
    for (const auto& user : moddedUsers) ++nameCount[user.get<1>()];
    const auto ids = idsOf(accounts);
    for (const auto& user : moddedUsers) {
        const std::uint32_t id = user.get<0>();
        const std::string& name = user.get<1>();
        // Checks run per record in this order, so the first failing record decides the message.
        if (id == 1)
            throw updateUserError("UpdateUsers moddedUsers cannot modify default admin acct");
        if (nameCount[name] > 1) {
            throw updateUserError("UpdateUsers moddedUsers called with duplicate username:" + name);
        }
        if (!ids.count(id)) {
            throw updateUserError("UpdateUsers moddedUsers called with id that doesn't exist:" +
                                  std::to_string(id));
        }
    }
}

void validate_removed_users(const AccountList& accounts,
                            const std::vector<std::uint32_t>& removedUsers) {
    const auto ids = idsOf(accounts);
    bool invalid = false;
    // Invalid IDs are only noted here, so the count check below takes precedence over them.
    for (const auto id : removedUsers) {
        if (id == 1 || !ids.count(id)) invalid = true;
    }
    // The count is of entries, duplicates included: with 3 accounts, any 3 entries are refused,
    // since at least one account must remain.
    if (accounts.size() <= removedUsers.size()) {
        throw updateUserError(
            "UpdateUsers removedUsers called with more ID's than accounts; At least one account "
            "must "
            "exist.");
    }
    if (invalid) throw updateUserError("UpdateUsers removedUsers called with an invalid ID");
}

void validate_user_update(const AccountList& accounts, const std::vector<NewUserRecord>& newUsers,
                          const std::vector<AccountRecord>& moddedUsers,
                          const std::vector<std::uint32_t>& removedUsers) {
    validate_request_size(newUsers, moddedUsers, removedUsers);
    // Every check sees the list as it was before the request, never the additions.
    if (!newUsers.empty()) validate_new_users(accounts, newUsers);
    if (!moddedUsers.empty()) validate_modified_users(accounts, moddedUsers);
    if (!removedUsers.empty()) validate_removed_users(accounts, removedUsers);
}

std::vector<std::uint32_t> add_users(AccountList& accounts,
                                     const std::vector<NewUserRecord>& newUsers) {
    std::uint32_t maxID = largestId(accounts);
    std::vector<std::uint32_t> ids;
    for (const auto& user : newUsers) {
        // IDs follow on from the largest one: with IDs 1, 3 and 7, two new users get 8 and 9,
        // returned in request order.
        ++maxID;
        // This constructor gives the new account the default password hash.
        accounts.emplace_back(user.get<0>(), maxID, user.get<1>());
        ids.push_back(maxID);
    }
    return ids;
}

void modify_users(AccountList& accounts, const std::vector<AccountRecord>& moddedUsers) {
    // The first account with each ID takes the record.
    std::unordered_map<std::uint32_t, std::size_t> firstWithId;
    firstWithId.reserve(accounts.size());
    // emplace does not overwrite, so a repeated ID keeps its first index.
    for (std::size_t i = 0; i < accounts.size(); ++i) firstWithId.emplace(accounts[i].userID, i);
    for (const auto& user : moddedUsers) {
        const auto it = firstWithId.find(user.get<0>());
        // IDs not in the list are skipped; validation has already refused them.
        if (it == firstWithId.end()) continue;
        accounts[it->second].userName = user.get<1>();
        accounts[it->second].userPermissions = user.get<2>();
    }
}

void remove_users(AccountList& accounts, const std::vector<std::uint32_t>& removedUsers) {
    const std::unordered_set<std::uint32_t> removed(removedUsers.begin(), removedUsers.end());
    // Every account with a listed ID goes, and repeated IDs in the request remove nothing extra.
    accounts.erase(std::remove_if(accounts.begin(), accounts.end(),
                                  [&](const UserAccount& a) { return removed.count(a.userID); }),
                   accounts.end());
}

// Refusals of values that the settings cannot hold, before anything changes.
void checkText(const std::string& property, const std::string& value, std::size_t maxBytes) {
    // The bound is in bytes, not characters.
    if (value.size() > maxBytes) {
        throw sdbus::Error(ManagerErrorName(property),
                           property + ": text longer than " + std::to_string(maxBytes) + " bytes");
    }
}

void checkFinite(const std::string& property, double value) {
    // JSON has no NaN or infinity: stored as null, it would silently become
    // the default at the next start.
    if (!std::isfinite(value)) {
        throw sdbus::Error(ManagerErrorName(property), property + ": not a finite number");
    }
}

}  // namespace

DbusSettingsManager::DbusSettingsManager(sdbus::IConnection& connection, std::string objectPath)
    : AdaptorInterfaces(connection, std::move(objectPath)) {}

// ---------------------------------------------------------------- accounts

std::vector<std::uint32_t> DbusSettingsManager::UpdateUser(
    const std::vector<NewUserRecord>& newUsers, const std::vector<AccountRecord>& moddedUsers,
    const std::vector<std::uint32_t>& removedUsers) {
    // The change lock is held for the whole request, so no other change can slip in between the
    // snapshot below and the install; settingsMutex is held only for the copies.
    ChangeScope scope(*this);
    AccountList before;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        before = settings.Accounts;
    }
    // A refusal throws here, before anything is changed.
    validate_user_update(before, newUsers, moddedUsers, removedUsers);

    AccountList after = before;
    std::vector<std::uint32_t> ids;
    // Additions run first, then edits, then removals, all on the copy; edits and removals only
    // reach IDs that existed before, since validation refused any others.
    if (!newUsers.empty()) ids = add_users(after, newUsers);
    modify_users(after, moddedUsers);
    remove_users(after, removedUsers);
    // Judged on the final list, so a request that adds and removes at once counts only the net
    // result.
    if (after.size() > zr::limits::kAccounts) {
        throw updateUserError("UpdateUsers addUsers: at most " +
                              std::to_string(zr::limits::kAccounts) + " accounts");
    }

    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        settings.Accounts = std::move(after);
    }
    try {
        // Writes the document with the new list; the announcement is only queued and runs when
        // this method's scope ends.
        settings_changed("Accounts");
    } catch (const SettingsWriteError& e) {
        std::lock_guard<std::mutex> lock(settingsMutex);
        // Writing the document failed, so the list from before the call is put back in memory and
        // the caller gets the write's message.
        settings.Accounts = std::move(before);
        throw updateUserError(e.what());
    } catch (const std::exception& e) {
        // The file holds the new list: the accounts exist, so the caller
        // gets their IDs (a retry would fail as a duplicate).
        LOG(error) << "UpdateUser: after the change: " << e.what();
    }
    // Empty when the request added nobody.
    return ids;
}

std::uint8_t DbusSettingsManager::SubmitPassword(const std::string& password,
                                                 const std::uint8_t& mode,
                                                 const std::uint32_t& id) {
    // Mode 0 checks the password and returns 1 for a match, 0 otherwise; mode 1 sets it and
    // returns 3 when stored, 2 when hashing or writing failed.
    if (mode != 0 && mode != 1) {
        throw submitPasswordError("SubmitPassword called invalid mode code: " +
                                  std::to_string(static_cast<unsigned>(mode)));
    }
    if (password.size() > zr::limits::kPasswordBytes) {
        throw submitPasswordError("SubmitPassword called with a password longer than " +
                                  std::to_string(zr::limits::kPasswordBytes) + " bytes");
    }
    // Serialised with every other change so that the stored hash cannot be
    // overwritten by a concurrent update of the list.
    std::optional<ChangeScope> change;
    // A check takes no change lock, so it can run while a change is in progress.
    if (mode == 1) change.emplace(*this);

    UserAccount account;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        auto it = findAccount(settings.Accounts, id);
        if (it == settings.Accounts.end()) {
            throw submitPasswordError("No entry with corresponding id: " + std::to_string(id) +
                                      " stored");
        }
        account = *it;
    }
    // The argon2id work runs on the copy, outside the settings lock.
    if (mode == 0) return account.CheckPassword(password) ? 1 : 0;

    // Kept to undo the in-memory change if the write fails.
    UserAccount previous = account;
    try {
        account.SetPassword(password);
    } catch (const std::exception& e) {
        LOG(error) << "SubmitPassword: " << e.what();
        return 2;
    }
    // Looks the ID up again under the lock instead of keeping an iterator from before; if the
    // account is gone, nothing is installed.
    auto install = [&](const UserAccount& value) {
        std::lock_guard<std::mutex> lock(settingsMutex);
        auto it = findAccount(settings.Accounts, id);
        if (it != settings.Accounts.end()) *it = value;
    };
    install(account);
    try {
        write_user_settings();
    } catch (const std::exception& e) {
        // The old hash goes back in memory and the caller sees 2, as for a hashing failure.
        install(previous);
        LOG(error) << "SubmitPassword: " << e.what();
        return 2;
    }
    return 3;
}

void DbusSettingsManager::reset_admin_password() {
    // Runs as one change: the new hash, the permissions and the write are not interleaved with
    // other changes.
    ChangeScope change(*this);
    UserAccount first;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        // at(0) throws on an empty list; reload_after_reset restores the default accounts before
        // it calls this. The first account by position is used, whatever its ID.
        first = settings.Accounts.at(0);
    }
    const UserAccount previous = first;
    // The new password is the calibration serial, or the empty string when no calibration data is
    // loaded; a hashing failure throws here, before anything is installed.
    first.SetPassword(cal_data ? cal_data->Serial : std::string());
    first.userPermissions = 255;
    auto install = [&](const UserAccount& value) {
        std::lock_guard<std::mutex> lock(settingsMutex);
        if (!settings.Accounts.empty()) settings.Accounts.front() = value;
    };
    install(first);
    try {
        write_user_settings();
    } catch (...) {
        install(previous);
        // Unlike SubmitPassword, failures reach the caller, after the old account is restored.
        throw;
    }
}

// ---------------------------------------------------------------- getters

std::string DbusSettingsManager::Model() {
    // Calibration values are empty strings while no calibration data is loaded.
    return cal_data ? cal_data->Model : std::string();
}
std::string DbusSettingsManager::Serial() {
    return cal_data ? cal_data->Serial : std::string();
}
std::string DbusSettingsManager::CalDate() {
    return cal_data ? cal_data->Cal_Date : std::string();
}
std::string DbusSettingsManager::SensorApplicationVersion() {
    return ApplicationVersion;
}

// The guard lives until the return value has been built, so each getter copies its field under the
// lock.
#define ZR_GET(expr)                                 \
    std::lock_guard<std::mutex> lock(settingsMutex); \
    return expr

std::string DbusSettingsManager::SensorName() {
    ZR_GET(settings.SensorName);
}
double DbusSettingsManager::MinSignalThreshold() {
    ZR_GET(settings.MinSignalThreshold);
}
std::uint8_t DbusSettingsManager::AlarmEnable() {
    ZR_GET(ToByte(settings.AlarmEnable));
}
std::uint8_t DbusSettingsManager::AlarmMode() {
    ZR_GET(ToByte(settings.AlarmStatus));
}
double DbusSettingsManager::ForwardMin() {
    ZR_GET(settings.AlarmForwardMin);
}
double DbusSettingsManager::ForwardMax() {
    ZR_GET(settings.AlarmForwardMax);
}
double DbusSettingsManager::VSWRMin() {
    ZR_GET(settings.AlarmVSWRMin);
}
double DbusSettingsManager::VSWRMax() {
    ZR_GET(settings.AlarmVSWRMax);
}
std::vector<std::string> DbusSettingsManager::SNMPManagerAddress() {
    ZR_GET(settings.SNMPMgrAddr);
}
std::string DbusSettingsManager::SNMPCommunityReadOnly() {
    ZR_GET(settings.SNMPCommunityReadOnly);
}
std::string DbusSettingsManager::SNMPCommunityReadWrite() {
    ZR_GET(settings.SNMPCommunityReadWrite);
}
std::string DbusSettingsManager::SNMPCommunityTrap() {
    ZR_GET(settings.SNMPCommunityTrap);
}
std::uint8_t DbusSettingsManager::SNMPTrapsEnable() {
    ZR_GET(settings.SNMPTrapsEnabled ? 1 : 0);
}
std::uint8_t DbusSettingsManager::SNMPSetsEnable() {
    ZR_GET(settings.SNMPSetsEnabled ? 1 : 0);
}
std::uint32_t DbusSettingsManager::AlarmDelay() {
    // Returns the stored bits unchanged: a set of 4294967295 is stored as -1 and read back as
    // 4294967295.
    ZR_GET(static_cast<std::uint32_t>(settings.AlarmDelay));
}
::AlarmEnable DbusSettingsManager::GetAlarmEnable() const {
    ZR_GET(settings.AlarmEnable);
}
::AlarmStatus DbusSettingsManager::GetAlarmStatus() const {
    ZR_GET(settings.AlarmStatus);
}
LineMode DbusSettingsManager::GetPTT() const {
    ZR_GET(settings.PTT);
}
std::uint8_t DbusSettingsManager::GetPTTByte() const {
    ZR_GET(ToByte(settings.PTT));
}
bool DbusSettingsManager::GetSNMPTrapsEnabled() const {
    ZR_GET(settings.SNMPTrapsEnabled);
}
bool DbusSettingsManager::GetSNMPSetsEnabled() const {
    ZR_GET(settings.SNMPSetsEnabled);
}

// The whole settings object is copied under one lock, so the copy is consistent.
zrx::multichannel::SettingsMultiChannel DbusSettingsManager::SettingsCopy() const {
    ZR_GET(settings);
}

#undef ZR_GET

std::vector<AccountRecord> DbusSettingsManager::Accounts() {
    std::lock_guard<std::mutex> lock(settingsMutex);
    std::vector<AccountRecord> records;
    records.reserve(settings.Accounts.size());
    // One record per account, in list order.
    for (const auto& account : settings.Accounts) records.push_back(account.ToAccountRecord());
    return records;
}

std::vector<ChannelRecord> DbusSettingsManager::GetChannelRecords() {
    return Channel();
}
std::vector<UserInputRecord> DbusSettingsManager::GetUserInputRecords() {
    return UserInputSettings();
}

// ---------------------------------------------------------------- setters

template <typename T, typename Field>
void DbusSettingsManager::SetField(const std::string& property, Field field, const T& value) {
    // previous is filled by the apply step and read by the undo step; both capture by reference,
    // so ChangeSettings has to call them before it returns. T comes from the value passed, e.g.
    // ::AlarmEnable for AlarmEnable.
    T previous{};
    ChangeSettings(
        property,
        [&](zrx::multichannel::SettingsMultiChannel& s) {
            previous = s.*field;
            s.*field = value;
        },
        [&](zrx::multichannel::SettingsMultiChannel& s) { s.*field = previous; });
}

using Settings = zrx::multichannel::SettingsMultiChannel;

void DbusSettingsManager::SensorName(const std::string& value) {
    // Refused before any change, so an oversized name never reaches the settings or the file.
    checkText("SensorName", value, zr::limits::kNameBytes);
    SetField("SensorName", &Settings::SensorName, value);
    // The name came from the bus, so it is logged through forLog.
    LOG(info) << "Settings:SensorName:" << zr::text::forLog(value);
}

void DbusSettingsManager::MinSignalThreshold(const double& value) {
    checkFinite("MinSignalThreshold", value);
    SetField("MinSignalThreshold", &Settings::MinSignalThreshold, value);
    LOG(info) << "Settings:MinSignalThreshold:" << value;
}

// ToAlarmEnable maps the byte before it is stored, and the stored value, not the byte sent, is
// logged.
void DbusSettingsManager::AlarmEnable(const std::uint8_t& value) {
    const auto stored = ToAlarmEnable(value);
    SetField("AlarmEnable", &Settings::AlarmEnable, stored);
    LOG(info) << "Settings:AlarmEnable:" << stored;
}

void DbusSettingsManager::AlarmMode(const std::uint8_t& value) {
    const auto stored = ToAlarmStatus(value);
    SetField("AlarmMode", &Settings::AlarmStatus, stored);
    LOG(info) << "Settings:AlarmMode:" << static_cast<int>(stored);
}

void DbusSettingsManager::ForwardMin(const double& value) {
    checkFinite("ForwardMin", value);
    SetField("ForwardMin", &Settings::AlarmForwardMin, value);
    LOG(info) << "Settings:ForwardMin:" << value;
}

void DbusSettingsManager::ForwardMax(const double& value) {
    checkFinite("ForwardMax", value);
    SetField("ForwardMax", &Settings::AlarmForwardMax, value);
    LOG(info) << "Settings:ForwardMax:" << value;
}

void DbusSettingsManager::VSWRMin(const double& value) {
    checkFinite("VSWRMin", value);
    SetField("VSWRMin", &Settings::AlarmVSWRMin, value);
    LOG(info) << "Settings:VSWRMin:" << value;
}

void DbusSettingsManager::VSWRMax(const double& value) {
    checkFinite("VSWRMax", value);
    SetField("VSWRMax", &Settings::AlarmVSWRMax, value);
    LOG(info) << "Settings:VSWRMax:" << value;
}

void DbusSettingsManager::SNMPManagerAddress(const std::vector<std::string>& value) {
    // Both the address count and each address length are checked before the list is stored.
    if (value.size() > zr::limits::kManagerAddresses) {
        throw sdbus::Error(ManagerErrorName("SNMPManagerAddress"),
                           "SNMPManagerAddress: more than " +
                               std::to_string(zr::limits::kManagerAddresses) + " addresses");
    }
    for (const auto& address : value) {
        checkText("SNMPManagerAddress", address, zr::limits::kAddressBytes);
    }
    SetField("SNMPManagerAddress", &Settings::SNMPMgrAddr, value);
    std::ostringstream message;
    message << "Settings:SNMPManagerAddress:";
    for (const auto& address : value) message << ' ' << zr::text::forLog(address);
    LOG(info) << message.str();
}

// Communities are secrets: the log names the change, never the text.
void DbusSettingsManager::SNMPCommunityReadOnly(const std::string& value) {
    checkText("SNMPCommunityReadOnly", value, zr::limits::kCommunityBytes);
    SetField("SNMPCommunityReadOnly", &Settings::SNMPCommunityReadOnly, value);
    LOG(info) << "Settings:SNMPCommunityReadOnly:<hidden>";
}

void DbusSettingsManager::SNMPCommunityReadWrite(const std::string& value) {
    checkText("SNMPCommunityReadWrite", value, zr::limits::kCommunityBytes);
    SetField("SNMPCommunityReadWrite", &Settings::SNMPCommunityReadWrite, value);
    LOG(info) << "Settings:SNMPCommunityReadWrite:<hidden>";
}

void DbusSettingsManager::SNMPCommunityTrap(const std::string& value) {
    checkText("SNMPCommunityTrap", value, zr::limits::kCommunityBytes);
    SetField("SNMPCommunityTrap", &Settings::SNMPCommunityTrap, value);
    LOG(info) << "Settings:SNMPCommunityTrap:<hidden>";
}

void DbusSettingsManager::SNMPTrapsEnable(const std::uint8_t& value) {
    // Any nonzero byte is stored as true: a set of 2 reads back as 1.
    const bool stored = value != 0;
    SetField("SNMPTrapsEnable", &Settings::SNMPTrapsEnabled, stored);
    LOG(info) << "Settings:SNMPTrapsEnable:" << (stored ? 1 : 0);
}

void DbusSettingsManager::SNMPSetsEnable(const std::uint8_t& value) {
    const bool stored = value != 0;
    SetField("SNMPSetsEnable", &Settings::SNMPSetsEnabled, stored);
    LOG(info) << "Settings:SNMPSetsEnable:" << (stored ? 1 : 0);
}

void DbusSettingsManager::AlarmDelay(const std::uint32_t& value) {
    // Stored in the document's signed field; read back as the same bits.
    const auto stored = static_cast<std::int32_t>(value);
    SetField("AlarmDelay", &Settings::AlarmDelay, stored);
    LOG(info) << "Settings:AlarmDelay:" << static_cast<std::uint32_t>(stored);
}

void DbusSettingsManager::PTTMode(const std::uint8_t& value) {
    const auto stored = ToLineMode(value);
    SetField("PTTMode", &Settings::PTT, stored);
    LOG(info) << "Settings:PTTMode:" << static_cast<int>(stored);
}

// ---------------------------------------------------------------- file and signals

DbusSettingsManager::ChangeScope::ChangeScope(DbusSettingsManager& server) : server_(server) {
    // The depth is counted under the lock, so only the thread holding the change lock ever touches
    // it.
    server_.changeMutex_.lock();
    ++server_.changeDepth_;
}

DbusSettingsManager::ChangeScope::~ChangeScope() {
    std::vector<std::function<void()>> steps;
    // Only the outermost scope takes the queued steps, and it empties the queue by swapping.
    if (--server_.changeDepth_ == 0) steps.swap(server_.afterChange_);
    // Steps run after the lock is released, so other changes are not held up by announcements and
    // a step may open a scope of its own.
    server_.changeMutex_.unlock();
    for (auto& step : steps) {
        // A failing step is logged and the remaining steps still run.
        try {
            step();
        } catch (const std::exception& e) {
            LOG(error) << "Settings: after the change: " << e.what();
        }
    }
}

void DbusSettingsManager::QueueAnnouncement(std::vector<std::string> names) {
    // The names move into the step; with several names the log says all.
    AfterChange([this, names = std::move(names)] {
        try {
            emitPropertiesChangedSignal(com::quorv::Sensor::zr20::Manager_adaptor::INTERFACE_NAME,
                                        names);
        } catch (const std::exception& e) {
            // The change is stored; only its announcement is lost.
            LOG(error) << "Settings: announcing " << (names.size() == 1 ? names[0] : "all")
                       << " failed: " << e.what();
        }
    });
}

void DbusSettingsManager::AfterChange(std::function<void()> step) {
    // Within a change this only queues; on its own, the scope's end runs it.
    ChangeScope scope(*this);
    afterChange_.push_back(std::move(step));
}

void DbusSettingsManager::settings_changed(const std::string& propertyName) {
    ChangeScope scope(*this);
    // The document is written first; if that throws, nothing is queued and the exception reaches
    // the caller.
    write_user_settings();
    // PTTMode is no property of the interface: announcing it would only fail.
    if (propertyName == "PTTMode") return;
    QueueAnnouncement({propertyName});
}

void DbusSettingsManager::write_user_settings() {
    std::string text;
    try {
        // Only building the text needs settingsMutex; the disk write below runs without it, so
        // getters are not held up by the file.
        std::lock_guard<std::mutex> lock(settingsMutex);
        text = zrx::multichannel::SettingsDocumentText(settings);
    } catch (const std::exception& e) {
        LOG(error) << "Settings:write_user_settings: " << e.what();
        throw SettingsWriteError("Failed to build the settings document");
    }
    // The path is resolved at each write, not once at start.
    const std::string path = zr::paths::resolve(settings_file);
    // fileMutex_ keeps two writers of the settings file from overlapping.
    std::lock_guard<std::mutex> file(fileMutex_);
    try {
        zr::file::writeAtomic(path, text, 0600);
    } catch (const std::exception& e) {
        LOG(error) << "Settings:write_user_settings: Failed to open file "
                   << zr::text::forLog(path);
        LOG(error) << "Settings:write_user_settings: " << e.what();
        // Both failures become SettingsWriteError, the type UpdateUser catches to restore its
        // list.
        throw SettingsWriteError("Failed to open file");
    }
}

std::optional<nlohmann::json> DbusSettingsManager::ReadSettingsDocument() {
    namespace fs = boost::filesystem;
    const std::string path = zr::paths::resolve(settings_file);
    // Stale temporaries beside the file are removed before anything is read.
    zr::file::removeStaleTemporaries(path);
    boost::system::error_code ec;
    // status follows symbolic links and reports failure through ec instead of throwing; a missing
    // file gives std::nullopt without a log or a move.
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_not_found) return std::nullopt;

    std::string problem;
    std::optional<nlohmann::json> document;
    if (ec) {
        problem = ec.message();
    } else if (status.type() != fs::regular_file) {
        problem = "not a regular file";
    } else if (fs::file_size(path, ec) > zr::limits::kSettingsFileBytes && !ec) {
        problem = "larger than " + std::to_string(zr::limits::kSettingsFileBytes) + " bytes";
    } else {
        std::ifstream in(path, std::ios::binary);
        std::string text;
        if (in.is_open()) {
            char chunk[4096];
            // Stops once the text passes the bound, so a file that grew after the size check still
            // yields no more than one chunk past it.
            while (text.size() <= zr::limits::kSettingsFileBytes &&
                   (in.read(chunk, sizeof chunk) || in.gcount() > 0)) {
                text.append(chunk, static_cast<std::size_t>(in.gcount()));
            }
        }
        // Only bad() counts as a failure; reaching the end of the file also sets failbit, which is
        // expected.
        if (!in.is_open() || in.bad()) {
            problem = "cannot be read";
        } else if (text.size() > zr::limits::kSettingsFileBytes) {
            problem = "larger than " + std::to_string(zr::limits::kSettingsFileBytes) + " bytes";
        } else {
            try {
                // parse takes the whole text, so trailing data after the first value throws as
                // well.
                document = nlohmann::json::parse(text);
                if (!document->is_object()) problem = "not a JSON object";
            } catch (const nlohmann::json::exception& e) {
                // The parser quotes the bytes it stopped at, which in a
                // damaged file may be anything.
                problem = zr::text::forLog(e.what());
            }
        }
    }
    if (problem.empty()) return document;

    // Keep the unusable file for inspection and run on what we have; the
    // next change writes a fresh file. A link stays: the file it points at
    // is moved aside beside itself. Anything but a regular file (a link to
    // /dev/null, say) is left alone, and every write fails until it is
    // repaired.
    LOG(error) << "Settings:read_user_settings: unusable settings file " << zr::text::forLog(path)
               << ": " << problem;
    std::string outcome;
    try {
        // moveAside returns the path it moved to; if the move fails, its message is logged
        // instead.
        outcome = "moved to " + zr::text::forLog(zr::file::moveAside(path, ".bad"));
    } catch (const std::exception& e) {
        outcome = e.what();
    }
    LOG(error) << "Settings:read_user_settings: " << outcome;
    return std::nullopt;
}

void DbusSettingsManager::read_user_settings() {
    const auto document = ReadSettingsDocument();
    if (!document) return;
    LOG(info) << "settings_file exists";
    // Read into a copy and installed with one assignment, so getters never see a half-read
    // document; if from_json throws, the settings stay as they were.
    zrx::multichannel::SettingsMultiChannel next = SettingsCopy();
    from_json(*document, next);
    std::lock_guard<std::mutex> lock(settingsMutex);
    settings = std::move(next);
}

void DbusSettingsManager::reload_after_reset(const std::string& factorySettingsFile) {
    // The change lock covers the copy, the reload, the password reset and the queued
    // announcements.
    ChangeScope change(*this);
    // A factory copy that is missing or cannot be read (beyond the settings
    // file's bound, or no regular file) is not copied: the reload below then
    // keeps what the settings file holds.
    const std::string source = zr::paths::resolve(factorySettingsFile);
    std::optional<std::string> factory;
    if (zr::file::exists(source)) {
        try {
            factory = zr::file::readRegularFile(source, zr::limits::kSettingsFileBytes);
        } catch (const std::exception& e) {
            LOG(error) << "Settings:reload_after_reset: factory settings not copied: " << e.what();
        }
    }
    if (factory) {
        std::lock_guard<std::mutex> file(fileMutex_);
        // A failure to write the copy is not caught and leaves this method before the reload.
        zr::file::writeAtomic(zr::paths::resolve(settings_file), *factory, 0600);
    }
    reload_after_reset();
}

void DbusSettingsManager::reload_after_reset() {
    // Everything is announced once this scope has released the change lock.
    ChangeScope change(*this);
    read_user_settings();
    {
        // The device must stay reachable: a factory file without accounts
        // gets the default administrator back before its password is set.
        std::lock_guard<std::mutex> lock(settingsMutex);
        if (settings.Accounts.empty()) {
            LOG(warning)
                << "Settings:reload_after_reset: no account, restoring the default account";
            settings.Accounts = DefaultAccounts;
        }
    }
    // Needs the non-empty list ensured just above, since it takes the first account by position.
    reset_admin_password();
    emit_all_settings();
}

}  // namespace DBusServer

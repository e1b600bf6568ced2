/*
 * Gives the settings record its defaults, equality and document form. Reading from a source falls
 * back to SetDefaults when the text is not JSON. Otherwise from_json reads each member with its
 * default, reads the alarm enable with its legacy key, and then LimitSettingsTexts trims list
 * lengths and texts to the bus limits, logging each change. Writing goes through
 * SettingsDocumentText, which serialises compactly and replaces invalid UTF-8.
 * WriteSettingsDocument then stores the result atomically with owner-only permissions.
 */
#include "config/SettingsMultiChannel.hpp"

#include "Config.hpp"
#include "FileUtil.hpp"
#include "Limits.hpp"
#include "Logger.hpp"
#include "TextSafety.hpp"

namespace zrx::multichannel {

const ChannelArray DefaultChannels{};
const UserInputArray DefaultUserInputs{};

SettingsMultiChannel::SettingsMultiChannel() {
    SetDefaults();
}

// Unlike the calibration reader, text that is not JSON falls back to defaults here without a log
// entry.
SettingsMultiChannel::SettingsMultiChannel(JsonFileInterface& source) {
    const std::string text = source.read();
    if (nlohmann::json::accept(text)) {
        from_json(nlohmann::json::parse(text), *this);
    } else {
        SetDefaults();
    }
}

void SettingsMultiChannel::SetDefaults() {
    SensorName = DefaultModel;
    Accounts = DefaultAccounts;
    AlarmEnable = ::AlarmEnable::disabled;
    AlarmStatus = ::AlarmStatus::unlatched;
    AlarmForwardMin = 0.0;
    AlarmForwardMax = 0.0;
    AlarmVSWRMin = 1.0;
    AlarmVSWRMax = 1.0;
    MinSignalThreshold = 0.5;
    PTT = LineMode::disabled;
    SNMPMgrAddr = DefaultManagerAddresses;
    SNMPCommunityReadOnly = DefaultCommunity;
    SNMPCommunityReadWrite = DefaultCommunity;
    SNMPCommunityTrap = DefaultCommunity;
    SNMPTrapsEnabled = false;
    SNMPSetsEnabled = true;
    AlarmDelay = 0;
    Channels = DefaultChannels;
    UserInputs = DefaultUserInputs;
}

bool SettingsMultiChannel::operator==(const SettingsMultiChannel& o) const {
    // Channels compare through Channel::operator==, so only their configuration counts.
    return SensorName == o.SensorName && Accounts == o.Accounts &&
           AlarmForwardMin == o.AlarmForwardMin && AlarmForwardMax == o.AlarmForwardMax &&
           AlarmVSWRMin == o.AlarmVSWRMin && AlarmVSWRMax == o.AlarmVSWRMax &&
           MinSignalThreshold == o.MinSignalThreshold && AlarmEnable == o.AlarmEnable &&
           AlarmStatus == o.AlarmStatus && PTT == o.PTT && SNMPMgrAddr == o.SNMPMgrAddr &&
           SNMPCommunityReadOnly == o.SNMPCommunityReadOnly &&
           SNMPCommunityReadWrite == o.SNMPCommunityReadWrite &&
           SNMPCommunityTrap == o.SNMPCommunityTrap && SNMPTrapsEnabled == o.SNMPTrapsEnabled &&
           SNMPSetsEnabled == o.SNMPSetsEnabled && AlarmDelay == o.AlarmDelay &&
           Channels == o.Channels && UserInputs == o.UserInputs;
}

namespace {

// A text of the document as the bus can carry it and within its bound.
void limitText(std::string& text, std::size_t maxBytes, const char* key) {
    // Nothing is logged or assigned when cleaning and cutting leave the text as it was.
    std::string safe = zr::text::cutUtf8(zr::text::dbusSafe(text), maxBytes);
    if (safe == text) return;
    LOG(warning) << key << ": text changed to what the bus carries (at most " << maxBytes
                 << " bytes of valid UTF-8)";
    text = std::move(safe);
}

template <typename T>
void limitCount(std::vector<T>& list, std::size_t maxCount, const char* key) {
    // Keeps the first maxCount entries and drops the rest with one warning. For example, with a
    // limit of 4, six entries become the first four.
    if (list.size() <= maxCount) return;
    LOG(warning) << key << ": " << list.size() << " entries, only the first " << maxCount
                 << " are kept";
    list.resize(maxCount);
}

}  // namespace

// Lists are cut before their texts are cleaned, so dropped entries are neither cleaned nor logged.
void LimitSettingsTexts(SettingsMultiChannel& s) {
    namespace limits = zr::limits;
    limitText(s.SensorName, limits::kNameBytes, "SensorName");
    limitCount(s.Accounts, limits::kAccounts, "Accounts");
    for (auto& account : s.Accounts) limitText(account.userName, limits::kNameBytes, "userName");
    limitCount(s.SNMPMgrAddr, limits::kManagerAddresses, "SNMPMgrAddr");
    for (auto& address : s.SNMPMgrAddr) limitText(address, limits::kAddressBytes, "SNMPMgrAddr");
    limitText(s.SNMPCommunityReadOnly, limits::kCommunityBytes, "SNMPCommunityReadOnly");
    limitText(s.SNMPCommunityReadWrite, limits::kCommunityBytes, "SNMPCommunityReadWrite");
    limitText(s.SNMPCommunityTrap, limits::kCommunityBytes, "SNMPCommunityTrap");
    for (auto& channel : s.Channels) limitText(channel.ChName, limits::kNameBytes, "ChName");
}

void from_json(const nlohmann::json& j, SettingsMultiChannel& s) {
    check_add_json(j, s.SensorName, "SensorName", DefaultSensorName);
    check_add_json(j, s.Accounts, "Accounts", DefaultAccounts);
    ReadAlarmEnable(j, s.AlarmEnable, "AlarmEnable", "AlarmEnabled");
    check_add_json(j, s.AlarmStatus, "AlarmStatus", AlarmStatus::unlatched);
    check_add_json(j, s.AlarmForwardMin, "AlarmForwardMin", 0.0);
    check_add_json(j, s.AlarmForwardMax, "AlarmForwardMax", 0.0);
    check_add_json(j, s.AlarmVSWRMin, "AlarmVSWRMin", 1.0);
    check_add_json(j, s.AlarmVSWRMax, "AlarmVSWRMax", 1.0);
    check_add_json(j, s.MinSignalThreshold, "MinSignalThreshold", 0.5);
    check_add_json(j, s.PTT, "PTT", LineMode::disabled);
    check_add_json(j, s.SNMPMgrAddr, "SNMPMgrAddr", DefaultManagerAddresses);
    check_add_json(j, s.SNMPCommunityReadOnly, "SNMPCommunityReadOnly", DefaultCommunity);
    check_add_json(j, s.SNMPCommunityReadWrite, "SNMPCommunityReadWrite", DefaultCommunity);
    check_add_json(j, s.SNMPCommunityTrap, "SNMPCommunityTrap", DefaultCommunity);
    check_add_json(j, s.SNMPTrapsEnabled, "SNMPTrapsEnabled", false);
    check_add_json(j, s.SNMPSetsEnabled, "SNMPSetsEnabled", true);
    check_add_json(j, s.AlarmDelay, "AlarmDelay", std::int32_t{0});
    check_add_json(j, s.Channels, "Channels", DefaultChannels);
    check_add_json(j, s.UserInputs, "UserInputs", DefaultUserInputs);
    // Runs after every member is read, so any document read here, hand-edited or older, ends up
    // holding only what the bus carries.
    LimitSettingsTexts(s);
}

void to_json(nlohmann::json& j, const SettingsMultiChannel& s) {
    j = nlohmann::json::object();
    j["SensorName"] = s.SensorName;
    j["Accounts"] = s.Accounts;
    j["AlarmEnable"] = s.AlarmEnable;
    j["AlarmStatus"] = s.AlarmStatus;
    j["PTT"] = s.PTT;
    j["AlarmForwardMin"] = s.AlarmForwardMin;
    j["AlarmForwardMax"] = s.AlarmForwardMax;
    j["AlarmVSWRMin"] = s.AlarmVSWRMin;
    j["AlarmVSWRMax"] = s.AlarmVSWRMax;
    j["MinSignalThreshold"] = s.MinSignalThreshold;
    j["SNMPMgrAddr"] = s.SNMPMgrAddr;
    j["SNMPCommunityReadOnly"] = s.SNMPCommunityReadOnly;
    j["SNMPCommunityReadWrite"] = s.SNMPCommunityReadWrite;
    j["SNMPCommunityTrap"] = s.SNMPCommunityTrap;
    j["SNMPTrapsEnabled"] = s.SNMPTrapsEnabled;
    j["SNMPSetsEnabled"] = s.SNMPSetsEnabled;
    // Stored as an unsigned count; read back as signed.
    j["AlarmDelay"] = static_cast<std::uint64_t>(static_cast<std::uint32_t>(s.AlarmDelay));
    j["Channels"] = s.Channels;
    j["UserInputs"] = s.UserInputs;
}

std::string SettingsDocumentText(const SettingsMultiChannel& settings) {
    nlohmann::json j;
    to_json(j, settings);
    // Invalid UTF-8 in a name is replaced rather than failing the whole write.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void WriteSettingsDocument(const std::string& path, const SettingsMultiChannel& settings) {
    // Mode 0600 leaves the file readable and writable by its owner only, since it holds accounts
    // and community texts.
    zr::file::writeAtomic(path, SettingsDocumentText(settings), 0600);
}

}  // namespace zrx::multichannel

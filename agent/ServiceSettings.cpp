#include "ServiceSettings.hpp"

#include "AgentDbus.hpp"
#include "SensorModel.hpp"

ServiceSettings fetchServiceSettings(ManagerProperties& properties) {
    auto read = [&](const char* name) { return properties.get(name, kSettingsReadTimeout); };
    ServiceSettings s;
    s.model = read("Model").get<std::string>();
    s.serial = read("Serial").get<std::string>();
    s.calDate = read("CalDate").get<std::string>();
    s.appVersion = read("SensorApplicationVersion").get<std::string>();
    s.firmwareVersion = SensorModel::readFirmwareVersion();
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

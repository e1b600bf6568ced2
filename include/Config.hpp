#pragma once
// Process-wide defaults of the service and the power readers, and the hook
// through which channels read their PTT line.
//
// The constants are inline variables: one object per process, built before
// main in the order written here in every source that includes this header,
// so that records built during static initialisation elsewhere (the default
// channels, the default accounts) always see them constructed.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FactorySettings.hpp"
#include "config/UserConfig.hpp"

inline const std::string DefaultUserName{"admin"};
// Built in at configure time, never a literal here.
inline const std::string DefaultPasswordHash{zr::factory::kDefaultPasswordHash};
// Sensor name of a document without the key; DefaultModel is that of a reset.
inline const std::string DefaultSensorName{"ZR30"};
inline const std::string DefaultModel{"ZR20"};
inline const std::vector<std::string> DefaultManagerAddresses{"192.168.1.100"};
inline const std::string DefaultCommunity{zr::factory::kDefaultCommunity};
inline const zrx::commonConfig::UserAccount DefaultAccount{DefaultUserName, 1, 255,
                                                           DefaultPasswordHash};
inline const std::vector<zrx::commonConfig::UserAccount> DefaultAccounts{DefaultAccount};
inline const std::string DefaultChannelName{"Channel"};
inline const std::string ServiceBusName{"com.quorv.Sensor.zr20"};

// Reads one PTT line (1..16); negative on failure. Empty until main installs
// it; assigned once, before any other thread starts.
extern std::function<int(std::uint8_t)> ReadLineHandler;
// Set by main when the calibration data reports the expander board.
extern bool expanderPresent;

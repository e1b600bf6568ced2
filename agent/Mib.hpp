#pragma once
// Registration of the enterprise group N = 1.3.6.1.4.1.32473.1.7 with the
// embedded Net-SNMP agent, and the pieces of it. All of it runs on the SNMP
// thread after init_agent().

#include <cstddef>
#include <cstdint>

class SensorModel;

// The 27 scalars, then the channel table, then the trap-target table.
void registerEnterpriseGroup(SensorModel& model);

// Pieces registered by registerEnterpriseGroup.
void registerScalars(SensorModel& model);
void registerChannelTable(SensorModel& model);   // N.320.1 digitalChannelEntry
void registerTargetIpTable(SensorModel& model);  // N.330.1 snmpTargetIpEntry

// The enterprise root.
inline constexpr std::uint32_t kEnterpriseRoot[] = {1, 3, 6, 1, 4, 1, 32473, 1, 7};
inline constexpr std::size_t kEnterpriseRootLength = 9;

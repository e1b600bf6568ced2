/*
 * Registers the scalars and both tables, then starts the SET writer.
 */
#include "Mib.hpp"

#include "SetRequest.hpp"

void registerEnterpriseGroup(SensorModel& model) {
    registerScalars(model);
    registerChannelTable(model);
    registerTargetIpTable(model);
    agentset::startSetWriter(model);
}

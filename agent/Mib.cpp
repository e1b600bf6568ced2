#include "Mib.hpp"

void registerEnterpriseGroup(SensorModel& model) {
    registerScalars(model);
    registerChannelTable(model);
    registerTargetIpTable(model);
}

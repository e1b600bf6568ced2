#pragma once
// Holder of the Data interface object. The measurement engine derives from
// it and implements ToggleDataSignal and resetAlarm; the interface is live
// from the end of this constructor, so the connection's event loop must not
// run before the engine is completely built.

#include <sdbus-c++/sdbus-c++.h>
#include <string>

#include "zr20dbus/Data_adaptor.h"

namespace DBusServer {

class DbusADCManager : public sdbus::AdaptorInterfaces<com::quorv::Sensor::zr20::Data_adaptor> {
public:
    DbusADCManager(sdbus::IConnection& connection, std::string objectPath)
        : AdaptorInterfaces(connection, std::move(objectPath)) {
        registerAdaptor();
    }
    virtual ~DbusADCManager() { unregisterAdaptor(); }
    DbusADCManager(const DbusADCManager&) = delete;
    DbusADCManager& operator=(const DbusADCManager&) = delete;
};

}  // namespace DBusServer

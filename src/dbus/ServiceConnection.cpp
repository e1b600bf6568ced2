#include "dbus/ServiceConnection.hpp"

#include <stdexcept>

namespace zr::dbus {
namespace {

// What sdbus-c++ makes of the bus's "name exists" answer to a request that
// does not queue (sd-bus returns EEXIST for it).
constexpr const char* kNameOwnedElsewhere = "org.freedesktop.DBus.Error.FileExists";

}  // namespace

std::unique_ptr<sdbus::IConnection> connectOwningName(const std::string& name,
                                                      const std::string& ownerHint) {
    // Connecting and requesting the name apart: a bus that does not answer
    // fails the first step, an owned name only the second.
    std::unique_ptr<sdbus::IConnection> connection;
    try {
        connection = sdbus::createSystemBusConnection();
    } catch (const sdbus::Error& e) {
        throw std::runtime_error(std::string("cannot connect to the system bus: ") + e.what());
    }
    try {
        connection->requestName(name);
    } catch (const sdbus::Error& e) {
        if (e.getName() == kNameOwnedElsewhere) {
            throw std::runtime_error("cannot own the bus name " + name + " (" + ownerHint +
                                     "): " + e.getMessage());
        }
        throw std::runtime_error("cannot own the bus name " + name + ": " + e.what());
    }
    return connection;
}

}  // namespace zr::dbus

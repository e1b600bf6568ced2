#pragma once
// The system-bus connection of a program that holds the service's bus name:
// the service itself, and the power readers, which hold it so that the
// service does not start while they drive the board.

#include <sdbus-c++/sdbus-c++.h>
#include <memory>
#include <string>

namespace zr::dbus {

// A system-bus connection that owns `name`. Throws std::runtime_error: when
// another connection owns the name, with `ownerHint` (who may hold it);
// on any other failure (no bus, a bus that does not answer, a refused
// request) with the library's error name and message, since a hint about
// another owner would then send the operator the wrong way.
std::unique_ptr<sdbus::IConnection> connectOwningName(const std::string& name,
                                                      const std::string& ownerHint);

}  // namespace zr::dbus

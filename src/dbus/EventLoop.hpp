#pragma once
// A bus connection's event loop on a thread of our own. sdbus-c++ ends a
// loop whose connection is lost (the bus restarted, or it dropped us) with
// an exception, which on the library's own loop thread would abort the
// process; here it is caught and handed to the owner.

#include <sdbus-c++/sdbus-c++.h>
#include <functional>
#include <string>
#include <thread>

namespace zr::dbus {

// Runs `connection`'s event loop on a new thread. When the loop ends for
// any reason other than leaveEventLoop (the connection lost), `onLost` runs
// on that thread with the reason. The connection must outlive the thread:
// call leaveEventLoop, then join.
std::thread startEventLoop(sdbus::IConnection& connection,
                           std::function<void(const std::string& reason)> onLost);

}  // namespace zr::dbus

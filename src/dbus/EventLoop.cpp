#include "dbus/EventLoop.hpp"

#include <exception>

namespace zr::dbus {

std::thread startEventLoop(sdbus::IConnection& connection,
                           std::function<void(const std::string& reason)> onLost) {
    return std::thread([&connection, onLost = std::move(onLost)] {
        // The loop returns only when left on purpose; a lost connection
        // ends it with an exception.
        try {
            connection.enterEventLoop();
        } catch (const std::exception& e) {
            if (onLost) onLost(e.what());
        }
    });
}

}  // namespace zr::dbus

/*
 * Calls the reset handler for any nonzero key value, press or auto-repeat; a release does nothing.
 */
#include "io/AlarmReset.hpp"

#include "Logger.hpp"

AlarmReset::AlarmReset(std::uint16_t code, std::function<void()> handler)
    : eventCallbackBase(code), eventHandler(std::move(handler)) {}

void AlarmReset::callRet(int value) {
    if (!eventHandler) {
        LOG(error) << "AlarmReset::callRet(): eventHandler not registered";
        return;
    }
    if (value != 0) eventHandler();
}

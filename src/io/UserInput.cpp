/*
 * Forwards each event value to the handler given at construction; with no handler, the value is
 * dropped and an error is logged.
 */
#include "io/UserInput.hpp"

#include "Logger.hpp"

UserInput::UserInput(std::uint16_t code, std::function<void(int)> handler)
    : eventCallbackBase(code), InputEventHandler(std::move(handler)) {}

void UserInput::callRet(int value) {
    if (InputEventHandler) {
        InputEventHandler(value);
        return;
    }
    LOG(error) << "UserInput::callRet(): InputEventHandler not registered";
}

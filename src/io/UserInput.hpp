#pragma once
// A user (dry-contact) input: passes every value of its key on unchanged.

#include <cstdint>
#include <functional>

#include "io/eventCallbackBase.hpp"

class UserInput : public eventCallbackBase {
public:
    UserInput(std::uint16_t code, std::function<void(int)> handler);
    void callRet(int value) override;

private:
    std::function<void(int)> InputEventHandler;
};

#pragma once
// The alarm-reset key: resets on the press and on every auto-repeat (a
// repeated reset does no harm), nothing on the release.

#include <cstdint>
#include <functional>

#include "io/eventCallbackBase.hpp"

class AlarmReset : public eventCallbackBase {
public:
    AlarmReset(std::uint16_t code, std::function<void()> handler);
    void callRet(int value) override;

private:
    std::function<void()> eventHandler;
};

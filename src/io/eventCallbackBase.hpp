#pragma once
// Base of every input-event handler; the dispatcher hands each event to the
// handler whose code matches.

#include <cstdint>

class eventCallbackBase {
public:
    virtual ~eventCallbackBase() = default;
    // The default only remembers the value; every handler of the system overrides it.
    virtual void callRet(int value) { lastValue = value; }

    std::uint16_t getCode() const { return code; }
    std::int32_t getLastValue() const { return lastValue; }

protected:
    explicit eventCallbackBase(std::uint16_t eventCode = 0) : code(eventCode) {}

    std::uint16_t code;
    std::int32_t lastValue = 0;
};

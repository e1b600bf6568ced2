#pragma once
// A reader of the present state of digital inputs.

#include <cstdint>

class IExpander {
public:
    virtual ~IExpander() = default;
    virtual int GetValue(std::uint8_t index) = 0;
};

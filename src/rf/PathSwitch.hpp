#pragma once
// The RF path switch: routes the forward or the reflected coupler port to
// the receiver. The texts read back are not checked against what was written.

#include <string>

class PathSwitch {
public:
    std::string SelectForward();
    std::string SelectReflected();
    std::string ReadSwitchChannel();
    void WriteSwitchChannel(const std::string& position);
};

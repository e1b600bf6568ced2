// Chooses the board's devices or the simulated ones.

#include "Paths.hpp"
#include "hw/Gpio.hpp"
#include "hw/InputDevice.hpp"

namespace zr::hw {

// The path is resolved before the choice, so each implementation gets the name it opens, as
// openLinuxGpioChip and openSimGpioChip expect.
std::unique_ptr<IGpioChip> openGpioChip(const std::string& systemPath) {
    const std::string path = zr::paths::resolve(systemPath);
    return zr::paths::simulated() ? openSimGpioChip(path) : openLinuxGpioChip(path);
}

// This makes the same choice as openGpioChip, for the key input device.
std::unique_ptr<IInputDevice> openInputDevice(const std::string& systemPath) {
    const std::string path = zr::paths::resolve(systemPath);
    return zr::paths::simulated() ? openSimInputDevice(path) : openLinuxInputDevice(path);
}

}  // namespace zr::hw

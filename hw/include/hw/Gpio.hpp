#pragma once
// GPIO chips and their lines, on the board through the GPIO character device
// and on the simulated board through small files (see hw/SimBoard.hpp).
//
// Paths are the system names ("/dev/gpiochip2"); openGpioChip resolves them
// below ZR_SIM_ROOT when the simulated board is in use.
//
// Errors are std::system_error, as the GPIO library raises them.

#include <memory>
#include <string>

namespace zr::hw {

// One requested line. Destroying it releases the request.
class IGpioLine {
public:
    virtual ~IGpioLine() = default;
    // The logical value (an active-low line reads 1 while its pin is low).
    virtual int getValue() = 0;
    virtual void setValue(int value) = 0;
    virtual std::string name() const = 0;
    virtual std::string consumer() const = 0;
};

class IGpioChip {
public:
    virtual ~IGpioChip() = default;
    virtual unsigned numLines() const = 0;
    virtual std::unique_ptr<IGpioLine> requestInput(unsigned offset, const std::string& consumer,
                                                    bool activeLow) = 0;
    virtual std::unique_ptr<IGpioLine> requestOutput(unsigned offset, const std::string& consumer,
                                                     int defaultValue) = 0;
};

// Opens the chip at a system path: the GPIO library on the board, the
// simulated chip with ZR_SIM_ROOT set. Throws std::system_error.
std::unique_ptr<IGpioChip> openGpioChip(const std::string& systemPath);

// The two implementations, for callers that must choose themselves. Both take
// the path as it is to be opened (already resolved).
std::unique_ptr<IGpioChip> openLinuxGpioChip(const std::string& path);
std::unique_ptr<IGpioChip> openSimGpioChip(const std::string& path);

}  // namespace zr::hw

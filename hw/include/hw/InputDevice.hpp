#pragma once
// The key input device: a stream of `struct input_event` records that
// Boost.Asio can wait on, and the key-state bitmap (one bit per key code).
//
// On the board this is the evdev node; on the simulated board a FIFO that a
// test writes records into, with the bitmap in a file beside it (see
// hw/SimBoard.hpp). openInputDevice takes the system path and resolves it
// below ZR_SIM_ROOT when the simulated board is in use.

#include <linux/input.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zr::hw {

// Bytes of the key-state bitmap: one bit for every key code up to KEY_MAX.
inline constexpr std::size_t kKeyStateBytes = KEY_MAX / 8 + 1;

class IInputDevice {
public:
    virtual ~IInputDevice() = default;
    // The event descriptor, still owned by the device; -1 after release().
    virtual int fd() const = 0;
    // Hands the event descriptor to the caller, who then closes it.
    virtual int release() = 0;
    // Fills `buffer` with the key-state bitmap like the EVIOCGKEY request:
    // returns the number of bytes filled, or -1 with errno set.
    virtual int readKeyState(std::uint8_t* buffer, std::size_t length) = 0;
};

// The part both devices share: owning the event descriptor until it is
// released.
class OwnedInputDescriptor : public IInputDevice {
public:
    explicit OwnedInputDescriptor(int fd) : fd_(fd) {}
    ~OwnedInputDescriptor() override;  // closes the descriptor unless released
    OwnedInputDescriptor(const OwnedInputDescriptor&) = delete;
    OwnedInputDescriptor& operator=(const OwnedInputDescriptor&) = delete;

    int fd() const override { return fd_; }
    int release() override {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Opens the device read-only (the simulated one so that opening never waits
// for a writer and a closing writer does not end the stream). Throws
// std::system_error with the open's errno.
std::unique_ptr<IInputDevice> openInputDevice(const std::string& systemPath);

std::unique_ptr<IInputDevice> openLinuxInputDevice(const std::string& path);
std::unique_ptr<IInputDevice> openSimInputDevice(const std::string& path);

}  // namespace zr::hw

// The evdev node: records are read by the caller, the key state by EVIOCGKEY.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "TextSafety.hpp"
#include "hw/InputDevice.hpp"

namespace zr::hw {
namespace {

class LinuxInputDevice : public OwnedInputDescriptor {
public:
    using OwnedInputDescriptor::OwnedInputDescriptor;

    // Returns the ioctl result unchanged: -1 with errno on failure. EVIOCGKEY(length) caps the
    // copy at `length` bytes.
    int readKeyState(std::uint8_t* buffer, std::size_t length) override {
        // A closed descriptor fails the way a failed ioctl would, -1 and errno, instead of passing
        // -1 to the kernel.
        if (fd() < 0) {
            errno = EBADF;
            return -1;
        }
        return ::ioctl(fd(), EVIOCGKEY(length), buffer);
    }
};

}  // namespace

std::unique_ptr<IInputDevice> openLinuxInputDevice(const std::string& path) {
    // Read-only is enough: records come from read(2) and the key state comes by ioctl.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw std::system_error(err, std::generic_category(), "open " + zr::text::forLog(path));
    }
    return std::make_unique<LinuxInputDevice>(fd);
}

}  // namespace zr::hw

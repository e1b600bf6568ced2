// Simulated key input device: a FIFO for the records and a file for the
// key-state bitmap (layout in hw/SimBoard.hpp).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "TextSafety.hpp"
#include "hw/InputDevice.hpp"

namespace zr::hw {
namespace {

class SimInputDevice : public OwnedInputDescriptor {
public:
    SimInputDevice(int fd, std::string keysFile)
        : OwnedInputDescriptor(fd), keysFile_(std::move(keysFile)) {}

    int readKeyState(std::uint8_t* buffer, std::size_t length) override {
        const int fd = ::open(keysFile_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        std::size_t got = 0;
        while (got < length) {
            const ssize_t n = ::read(fd, buffer + got, length - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int err = errno;
                ::close(fd);
                errno = err;
                return -1;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        // Like the driver: the whole bitmap, keys past the file's end are up.
        std::fill(buffer + got, buffer + length, std::uint8_t{0});
        return static_cast<int>(std::min(length, kKeyStateBytes));
    }

private:
    std::string keysFile_;
};

}  // namespace

std::unique_ptr<IInputDevice> openSimInputDevice(const std::string& path) {
    // Read-write: a FIFO opened so neither waits for a writer nor reports end
    // of file when a writer closes. Nothing is ever written through it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw std::system_error(err, std::generic_category(), "open " + zr::text::forLog(path));
    }
    return std::make_unique<SimInputDevice>(fd, path + ".keys");
}

}  // namespace zr::hw

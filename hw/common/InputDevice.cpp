#include "hw/InputDevice.hpp"

#include <unistd.h>

namespace zr::hw {

OwnedInputDescriptor::~OwnedInputDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace zr::hw

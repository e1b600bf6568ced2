#include "hw/InputDevice.hpp"

#include <linux/input.h>
#include <unistd.h>

namespace zr::hw {

// The kernel's record layout: 16 bytes on a 32-bit target, also with 64-bit
// time_t (the seconds stay an unsigned long there); 24 bytes on a 64-bit one.
static_assert(sizeof(input_event) == (sizeof(long) == 4 ? 16 : 24),
              "struct input_event does not match the kernel's layout");

OwnedInputDescriptor::~OwnedInputDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace zr::hw

/*
 * Opens a pseudo-terminal pair, puts the program's side in raw mode and keeps only the master as
 * the reader. fill saturates the terminal from the program's side and drain empties it from the
 * master, each stopping after a second of quiet.
 */
#include "support/Terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zr::test {

namespace {

// No more text after a second: the kernel has moved what it holds between
// its buffers by then.
constexpr int kQuietMs = 1000;

}  // namespace

TestTerminal::TestTerminal() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // grantpt and unlockpt must succeed before the other side can be opened by name. On any
    // failure reader_ stays -1, so ok() is false.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        whyNot_ = "no pseudo-terminal here: " + std::string(std::strerror(errno));
        if (master >= 0) ::close(master);
        return;
    }
    path_ = ::ptsname(master);
    const int side = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (side < 0 || ::tcgetattr(side, &mode) != 0 ||
        (::cfmakeraw(&mode), ::tcsetattr(side, TCSANOW, &mode)) != 0) {
        whyNot_ = "cannot make " + path_ + " raw: " + std::strerror(errno);
        if (side >= 0) ::close(side);
        ::close(master);
        return;
    }
    // The settings stay while the reader's side is open.
    ::close(side);
    reader_ = master;
}

TestTerminal::~TestTerminal() {
    if (reader_ >= 0) ::close(reader_);
}

void TestTerminal::fill() {
    const int side = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (side < 0) return;
    const std::string text(4096, 'f');
    for (;;) {
        // The program's side is non-blocking, so the inner loop ends when the kernel refuses more.
        // poll then waits up to a second for room, and a timeout ends the fill.
        while (::write(side, text.data(), text.size()) > 0) {
        }
        pollfd p{side, POLLOUT, 0};
        if (::poll(&p, 1, kQuietMs) <= 0) break;
    }
    ::close(side);
}

std::string TestTerminal::drain() {
    std::string taken;
    char buffer[4096];
    for (;;) {
        pollfd p{reader_, POLLIN, 0};
        if (::poll(&p, 1, kQuietMs) <= 0) return taken;
        const ssize_t n = ::read(reader_, buffer, sizeof buffer);
        if (n <= 0) return taken;
        taken.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace zr::test

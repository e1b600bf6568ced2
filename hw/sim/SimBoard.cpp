// Helpers that play the outside of the simulated board.

#include "hw/SimBoard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "FileUtil.hpp"
#include "TextSafety.hpp"
#include "hw/InputDevice.hpp"

namespace zr::hw::sim {
namespace {

// `what` names a file of the board: escaped for the log it ends up in.
[[noreturn]] void fail(const std::string& what) {
    // errno is copied before forLog and the string building run, since either could change it.
    const int err = errno;
    throw std::system_error(err, std::generic_category(), zr::text::forLog(what));
}

std::string lineFile(const std::string& chip, unsigned offset) {
    return zr::paths::resolve(chip) + "/line" + std::to_string(offset);
}

// Writes until every byte is out. A short write advances the pointer, EINTR retries, and any other
// error throws, naming `path`.
void writeAll(int fd, const void* data, std::size_t size, const std::string& path) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("write " + path);
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

// mkstemp replaces the six X's to make a unique temporary beside the target, so the rename stays
// on one file system. On every failure path the temporary is unlinked before the exception
// propagates.
void replaceFile(const std::string& path, const std::string& content) {
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) fail("create " + tmp);
    try {
        writeAll(fd, content.data(), content.size(), tmp);
    } catch (...) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    ::fchmod(fd, 0644);
    ::close(fd);
    // If the rename throws, the temporary would otherwise be left beside the target.
    try {
        zr::file::renameOntoRegular(tmp, path);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
}

void createGpioChip(const std::string& chip, unsigned lines) {
    const std::string dir = zr::paths::resolve(chip);
    // create_directories also succeeds when the directory exists. A second call only rewrites the
    // line count and keeps any line files.
    boost::filesystem::create_directories(dir);
    replaceFile(dir + "/lines", std::to_string(lines));
}

void setGpioLevel(const std::string& chip, unsigned offset, int level) {
    // Any non-zero level is stored as "1", so level 5 gives "1".
    replaceFile(lineFile(chip, offset), level != 0 ? "1" : "0");
}

int gpioLevel(const std::string& chip, unsigned offset) {
    std::ifstream in(lineFile(chip, offset));
    std::string text;
    // >> skips leading white space and stops at the next, so "1\n" reads as 1. An empty or missing
    // file gives -1.
    if (!(in >> text)) return -1;
    if (text == "0") return 0;
    if (text == "1") return 1;
    return -1;
}

std::string gpioRequest(const std::string& chip, unsigned offset) {
    std::ifstream in(lineFile(chip, offset) + ".request");
    std::ostringstream ss;
    ss << in.rdbuf();
    // A request file that cannot be opened leaves `in` failed, which is reported as "".
    return in ? ss.str() : std::string();
}

void createInputDevice(const std::string& device) {
    const std::string path = zr::paths::resolve(device);
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    // EEXIST is tolerated so an existing FIFO is reused. The key-state file is reset to all-clear
    // on every call.
    if (::mkfifo(path.c_str(), 0644) != 0 && errno != EEXIST) fail("mkfifo " + path);
    replaceFile(path + ".keys", std::string(kKeyStateBytes, '\0'));
}

void setKeyDown(std::uint16_t code, bool down, const std::string& device) {
    // The check keeps code / 8 within the key bitmap. For example, code 30 touches byte 3 with
    // mask 1 << 6 = 0x40.
    if (code > KEY_MAX) throw std::out_of_range("setKeyDown: key code above KEY_MAX");
    const std::string file = zr::paths::resolve(device) + ".keys";
    std::string bits(kKeyStateBytes, '\0');
    {
        std::ifstream in(file, std::ios::binary);
        // A short or missing file leaves the rest of `bits` zero, so those keys read as up. The
        // file is then rewritten at full length.
        in.read(bits.data(), static_cast<std::streamsize>(bits.size()));
    }
    const auto mask = static_cast<char>(1u << (code % 8));
    char& byte = bits[code / 8];
    byte = static_cast<char>(down ? (byte | mask) : (byte & ~mask));
    replaceFile(file, bits);
}

void writeInputBytes(const void* data, std::size_t size, const std::string& device) {
    const std::string path = zr::paths::resolve(device);
    // Non-blocking open fails at once when nobody has the FIFO open for reading.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail("open " + path + " for writing");
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    try {
        writeAll(fd, data, size, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

void writeInputEvents(const std::vector<input_event>& events, const std::string& device) {
    // One call carries all the records. An empty vector still opens the FIFO, so it still throws
    // when no program holds the device.
    writeInputBytes(events.data(), events.size() * sizeof(input_event), device);
}

input_event keyEvent(std::uint16_t code, std::int32_t value) {
    // Value-initialised, so the time fields are zero. Under the evdev convention a value of 1 is a
    // press, 0 a release and 2 a repeat.
    input_event ev{};
    ev.type = EV_KEY;
    ev.code = code;
    ev.value = value;
    return ev;
}

}  // namespace zr::hw::sim

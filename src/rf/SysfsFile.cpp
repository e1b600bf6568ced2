#include "rf/SysfsFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "Paths.hpp"

namespace {

constexpr std::size_t kLongestLine = 4096;

int openRetrying(const char* path, int flags) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

void write_text_file(std::string_view path, std::string_view text) {
    const zr::paths::ResolvedPath resolved(path);
    const int fd = openRetrying(resolved.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return;
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void write_value_file(std::string_view path, int value) {
    char text[16];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    write_text_file(path, std::string_view(text, static_cast<std::size_t>(end - text)));
}

std::string read_value_file(std::string_view path) {
    const zr::paths::ResolvedPath resolved(path);
    std::string line;
    const int fd = openRetrying(resolved.c_str(), O_RDONLY);
    if (fd < 0) return line;
    // One read brings a whole sysfs value with its line break; a longer line
    // takes more, up to a page, which is all that sysfs ever holds. Only the
    // line break or the end of the file ends the line: a short read is not
    // the end of a pipe, whose writer may send the line in pieces.
    char chunk[256];
    while (line.size() < kLongestLine) {
        const std::size_t want = std::min(sizeof chunk, kLongestLine - line.size());
        const ssize_t n = ::read(fd, chunk, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const auto* newline = static_cast<const char*>(std::memchr(chunk, '\n', n));
        line.append(chunk, newline ? static_cast<std::size_t>(newline - chunk)
                                   : static_cast<std::size_t>(n));
        if (newline) break;
    }
    ::close(fd);
    return line;
}

int read_int_file(std::string_view path) {
    return std::stoi(read_value_file(path));
}

float read_float_file(std::string_view path) {
    return std::stof(read_value_file(path));
}

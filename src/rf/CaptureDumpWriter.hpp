#pragma once
// The file handling of the capture dumps, shared by the writer and by the
// benchmark that compares formatters, so that both pay for the same calls.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace capture_dump {

// Logs a failure the first time it happens on a path (or changes); false.
bool failed(const std::string& path, const char* what, int err);
// Forgets the failures of a path after a successful write.
void succeeded(const std::string& path);

inline bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// `format` (T, char* out) -> characters written, at most `maxChars`; it may
// store up to 2 bytes more.
template <std::size_t maxChars, typename T, typename Format>
bool write(const std::string& path, const T* values, std::size_t count, Format format) {
    // The old text is overwritten in place and cut to the new length
    // afterwards. Truncating to zero first would free and reallocate the
    // blocks on every capture, and makes ext4 flush the file at close.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return failed(path, "create", errno);

    // Room for a whole dump of ADC values (13 characters each at most), so
    // that a capture costs one write per file.
    constexpr std::size_t kBufferSize = 32768;
    static_assert(kBufferSize > 2 * (maxChars + 4));
    char buffer[kBufferSize];
    std::size_t used = 0;
    off_t written = 0;
    bool ok = true;
    auto flush = [&] {
        ok = writeAll(fd, buffer, used);
        written += static_cast<off_t>(used);
        used = 0;
    };
    for (std::size_t k = 0; k < count && ok; ++k) {
        if (kBufferSize - used < maxChars + 4) flush();
        buffer[used] = ',';
        used += k > 0;
        used += format(values[k], buffer + used);
    }
    if (ok) {
        buffer[used++] = '\n';
        flush();
    }
    // Devices and pipes cannot be cut (EINVAL), and need not be.
    if (ok && ::ftruncate(fd, written) != 0 && errno != EINVAL) ok = false;
    const int writeErr = errno;
    if (::close(fd) != 0 && ok) return failed(path, "write", errno);
    if (!ok) return failed(path, "write", writeErr);
    succeeded(path);
    return true;
}

}  // namespace capture_dump

#pragma once
// The file handling of the capture dumps, shared by the writer and by the
// benchmark that compares formatters, so that both pay for the same calls.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "rf/CaptureDumpFailures.hpp"

namespace capture_dump {

// Logs a failure when it is news (the first at a path, another kind, or a
// minute after the last record about the path, with the dumps lost since);
// false.
bool failed(const std::string& path, Failure::Call call, int err);
// Logs as `failed` that what stands at `path` (`mode`, links followed) is
// left alone; false.
bool refused(const std::string& path, mode_t mode);
// A written dump: ends the episode of the path, or says that the path is
// written again and how many dumps were lost, once a minute has passed.
void succeeded(const std::string& path);

// A regular file, or a character device (a link to /dev/null keeps no
// dumps). A FIFO or a socket would hold the capture, a directory cannot be
// written, and a block device (a partition named by mistake) must never be.
inline bool writable(mode_t mode) {
    return S_ISREG(mode) || S_ISCHR(mode);
}

// A device that would block (EAGAIN) fails the write: that dump is skipped.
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

// A dump that could not be written whole leaves an empty file: the length
// set before the write would otherwise read as NUL bytes where the space ran
// out, and the text cut short, or the last capture's, could pass for this
// one's. Only on failure, so that a written dump costs no extra call.
inline bool failedWhole(int fd, bool regular, const std::string& path, int err) {
    if (regular) ::ftruncate(fd, 0);
    ::close(fd);
    return failed(path, Failure::write, err);
}

// `format` (T, char* out) -> characters written, at most `maxChars`; it may
// store up to 2 bytes more.
template <std::size_t maxChars, typename T, typename Format>
bool write(const std::string& path, const T* values, std::size_t count, Format format) {
    // What stands there (links followed) is looked at before the open, so
    // that nothing else is ever opened for writing. Non-blocking: a FIFO that
    // came in meanwhile fails the open (no reader) or the cut below, and a
    // device never holds the capture.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !writable(st.st_mode)) return refused(path, st.st_mode);
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return failed(path, Failure::create, errno);

    // Room for a whole dump of ADC values (13 characters each at most), so
    // that a capture costs one write per file.
    constexpr std::size_t kBufferSize = 32768;
    static_assert(kBufferSize > 2 * (maxChars + 4));
    char buffer[kBufferSize];
    std::size_t k = 0;
    // The next part of the text, as much as the buffer holds.
    const auto fill = [&] {
        std::size_t used = 0;
        for (; k < count && kBufferSize - used >= maxChars + 4; ++k) {
            buffer[used] = ',';
            used += k > 0;
            used += format(values[k], buffer + used);
        }
        if (k == count) buffer[used++] = '\n';
        return used;
    };
    std::size_t used = fill();

    // The old text is cut to the new length (that of the first part when
    // there are more; they extend it) and overwritten in place. Truncating to
    // zero would free and reallocate the blocks on every capture, and makes
    // ext4 flush the file at close. The cut is also the second look, on the
    // descriptor, at no extra cost: it fails (EINVAL) on anything but a
    // regular file, which is only then told apart.
    bool regular = true;
    if (::ftruncate(fd, static_cast<off_t>(used)) != 0) {
        const int err = errno;
        if (err != EINVAL || ::fstat(fd, &st) != 0 || S_ISREG(st.st_mode))
            return failedWhole(fd, true, path, err);
        if (!writable(st.st_mode)) {
            ::close(fd);
            return refused(path, st.st_mode);
        }
        regular = false;
    }
    bool ok = writeAll(fd, buffer, used);
    while (ok && k < count) {
        used = fill();
        ok = writeAll(fd, buffer, used);
    }
    if (!ok) return failedWhole(fd, regular, path, errno);
    if (::close(fd) != 0) return failed(path, Failure::write, errno);
    succeeded(path);
    return true;
}

}  // namespace capture_dump

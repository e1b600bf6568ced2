/*
 * Reading of files that refuses anything but a regular file, resolution of symbolic links, and
 * creation of directories. openRegular opens without blocking and checks the kind on the open
 * descriptor; readAll and readBounded read through it. readRegularFile also checks the kind before
 * the open, then turns each outcome of the bounded read into a result or an exception. Failures
 * come back as nullopt, as a status with errno, or as a runtime_error that names the path through
 * the log escape.
 */
#include "FileUtil.hpp"

// Links, reads that refuse what is not a regular file, and directories.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <climits>
#include <limits>
#include <vector>

#include "FileUtilInternal.hpp"

namespace zr::file {
namespace {

using internal::directoryOf;
using internal::failure;
using internal::problem;
using internal::refusal;

// Hops that resolveLinks follows before giving up with ELOOP, so a cycle of links ends in an error
// rather than a hang.
constexpr int kMaxLinkHops = 40;

}  // namespace

std::string resolveLinks(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::string buffer(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
        // readlink fails on a name that is no link or is missing: that name is where the chain
        // ends.
        if (n < 0) return current;
        // A result that fills the whole buffer may have been cut, so it is refused rather than
        // used.
        if (static_cast<std::size_t>(n) >= buffer.size())
            throw failure("Link target too long for", path, ENAMETOOLONG);
        buffer.resize(static_cast<std::size_t>(n));
        // A relative target counts from the link's own directory: a link /etc/a pointing at b
        // gives /etc/b.
        current = (!buffer.empty() && buffer[0] == '/') ? buffer
                                                          : directoryOf(current) + "/" + buffer;
    }
    throw failure("Failed to resolve", path, ELOOP);
}

namespace {

// Opens a regular file for reading; -1 (errno set) for anything else, so that
// a FIFO or a device in the place of a document never blocks the reader.
int openRegular(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // The reason callers see in errno for a name that opened but is no regular file.
        errno = EINVAL;
        return -1;
    }
    // Regular files ignore O_NONBLOCK; cleared all the same.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

// Appends to `content` without clearing it; on false, whatever was read before the error stays in
// it.
bool readToEnd(int fd, std::string& content) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> readAll(const std::string& path) {
    const int fd = openRegular(path);
    if (fd < 0) return std::nullopt;
    std::string content;
    const bool complete = readToEnd(fd, content);
    ::close(fd);
    if (!complete) return std::nullopt;
    return content;
}

namespace {

BoundedText readBounded(const std::string& path, std::size_t maxBytes, bool firstLineOnly) {
    BoundedText result;
    const int fd = openRegular(path);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    std::string text;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            result.error = errno;
            ::close(fd);
            return result;
        }
        const auto got = static_cast<std::size_t>(n);
        const char* begin = buffer.data();
        const char* end = begin + got;
        // In first-line mode the newline and everything after it are dropped.
        const char* stop = firstLineOnly ? std::find(begin, end, '\n') : end;
        text.append(begin, static_cast<std::size_t>(stop - begin));
        // Checked after each append: with maxBytes 10, a 10-byte line is Read and an 11-byte one
        // is TooLarge.
        if (text.size() > maxBytes) {
            ::close(fd);
            result.status = BoundedText::Status::TooLarge;
            return result;
        }
        // Stops at end of file, or once this chunk held the line's newline.
        if (n == 0 || stop != end) break;
    }
    ::close(fd);
    result.status = BoundedText::Status::Read;
    result.text = std::move(text);
    return result;
}

}  // namespace

BoundedText readAllBounded(const std::string& path, std::size_t maxBytes) {
    return readBounded(path, maxBytes, false);
}

BoundedText readFirstLineBounded(const std::string& path, std::size_t maxBytes) {
    return readBounded(path, maxBytes, true);
}

std::string readRegularFile(const std::string& path, std::size_t maxBytes) {
    // Looked at before the open, so that a device node is not even opened.
    const std::string target = resolveLinks(path);
    // A device node is refused here without being opened; openRegular still checks again after its
    // own open.
    if (const auto kind = nonRegularKind(target))
        throw refusal("Failed to read", path, target, *kind);
    auto all = readAllBounded(path, maxBytes);
    switch (all.status) {
        case BoundedText::Status::Read:
            return std::move(all.text);
        case BoundedText::Status::TooLarge:
            throw problem("Failed to read", path,
                          "larger than " + std::to_string(maxBytes) + " bytes");
        case BoundedText::Status::Unreadable:
            break;
    }
    throw failure("Failed to read", path, all.error);
}

std::optional<std::string> readFirstLine(const std::string& path) {
    // No byte limit, so only an unreadable file gives nothing.
    auto line = readFirstLineBounded(path, std::numeric_limits<std::size_t>::max());
    if (line.status != BoundedText::Status::Read) return std::nullopt;
    return std::move(line.text);
}

bool exists(const std::string& path) {
    struct stat st {};
    // stat follows links: a dangling link counts as absent.
    return ::stat(path.c_str(), &st) == 0;
}

bool makeDirectories(const std::string& path) {
    boost::system::error_code ec;
    boost::filesystem::create_directories(path, ec);
    // True also when the directory was already there; false when the name is taken by something
    // that is not a directory.
    return !ec && boost::filesystem::is_directory(path, ec);
}

}  // namespace zr::file

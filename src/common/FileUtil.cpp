#include "FileUtil.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zr::file {
namespace {

std::runtime_error failure(const std::string& step, const std::string& path, int err) {
    return std::runtime_error(step + " " + path + ": " + std::strerror(err));
}

// Makes the rename itself durable; failure here is not fatal to the content.
void syncDirectory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

constexpr int kMaxLinkHops = 40;

std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string resolveLinks(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::string buffer(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
        if (n < 0) return current;
        if (static_cast<std::size_t>(n) >= buffer.size())
            throw failure("Link target too long for", path, ENAMETOOLONG);
        buffer.resize(static_cast<std::size_t>(n));
        current = (!buffer.empty() && buffer[0] == '/') ? buffer
                                                          : directoryOf(current) + "/" + buffer;
    }
    throw failure("Failed to resolve", path, ELOOP);
}

namespace {

// Temporary files of `target` are ".<name>.XXXXXX" beside it.
std::string temporaryPrefix(const std::string& target) {
    return "." + baseName(target) + ".";
}

bool isTemporaryName(const std::string& name, const std::string& prefix) {
    constexpr std::size_t kSuffix = 6;  // mkstemp's XXXXXX
    if (name.size() != prefix.size() + kSuffix || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Opens a regular file for reading; -1 (errno set) for anything else, so that
// a FIFO or a device in the place of a document never blocks the reader.
int openRegular(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Regular files ignore O_NONBLOCK; cleared all the same.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

void writeAtomic(const std::string& path, const std::string& content, mode_t mode) {
    // A link stays a link: the data replaces the file it points at, and only
    // that file's directory needs to be writable (a read-only root with links
    // into a data partition).
    const std::string target = resolveLinks(path);
    const std::string dir = directoryOf(target);
    std::string tmpl = dir + "/" + temporaryPrefix(target) + "XXXXXX";

    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) throw failure("Failed to create temporary file for", path, errno);
    // Locked until the file is renamed: a reader cleaning up temporaries at
    // start-up leaves this one alone while it is being written. A descriptor
    // of its own, so that the written file is closed before the rename.
    const int lockFd = ::open(tmpl.c_str(), O_RDONLY | O_CLOEXEC);
    if (lockFd >= 0) ::flock(lockFd, LOCK_EX | LOCK_NB);
    auto releaseLock = [&] {
        if (lockFd >= 0) ::close(lockFd);
    };
    auto fail = [&](const std::string& step) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(tmpl.c_str());
        releaseLock();
        return failure(step, path, err);
    };
    if (::fchmod(fd, mode) != 0) throw fail("Failed to set mode of");
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fail("Failed to write");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) throw fail("Failed to sync");
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) throw fail("Failed to close");
    if (::rename(tmpl.c_str(), target.c_str()) != 0) throw fail("Failed to replace");
    releaseLock();
    syncDirectory(dir);
}

void removeStaleTemporaries(const std::string& path) {
    std::string target;
    try {
        target = resolveLinks(path);
    } catch (const std::exception&) {
        return;
    }
    const std::string dir = directoryOf(target);
    const std::string prefix = temporaryPrefix(target);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (!isTemporaryName(name, prefix)) continue;
        const std::string file = dir + "/" + name;
        const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // A writer still at work holds its lock: not stale.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlink(file.c_str());
        }
        ::close(fd);
    }
    ::closedir(d);
}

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

std::optional<std::string> readFirstLine(const std::string& path) {
    auto content = readAll(path);
    if (!content) return std::nullopt;
    const auto end = content->find('\n');
    if (end != std::string::npos) content->resize(end);
    return content;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool makeDirectories(const std::string& path) {
    boost::system::error_code ec;
    boost::filesystem::create_directories(path, ec);
    return !ec && boost::filesystem::is_directory(path, ec);
}

}  // namespace zr::file

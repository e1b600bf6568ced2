#include "FileUtil.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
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

}  // namespace

void writeAtomic(const std::string& path, const std::string& content, mode_t mode) {
    const auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string tmpl = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." +
                       path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";

    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throw failure("Failed to create temporary file for", path, errno);
    auto fail = [&](const std::string& step) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmpl.c_str());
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
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        throw failure("Failed to close", path, err);
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        throw failure("Failed to replace", path, err);
    }
    syncDirectory(dir);
}

std::optional<std::string> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

std::optional<std::string> readFirstLine(const std::string& path) {
    std::ifstream in(path);
    if (!in.is_open()) return std::nullopt;
    std::string line;
    std::getline(in, line);
    return line;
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

/*
 * Supplies the table of non-regular file kinds that writers must leave alone, each with a maker
 * and a check that it is still intact. It also provides a collector for the reasons why table
 * cases could not be set up. The makers report a refusal through their string argument instead of
 * throwing, so an unsupported kind skips only its own case.
 */
#include "support/NonRegularFiles.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "support/TestSupport.hpp"

namespace zr::test {
namespace {

bool isType(const std::string& path, mode_t type) {
    struct stat st {};
    // Uses lstat, so a symlink is judged as itself, not as what it points to.
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

bool makeFifo(const std::string& path, std::string& whyNot) {
    if (::mkfifo(path.c_str(), 0600) == 0) return true;
    whyNot = std::strerror(errno);
    return false;
}

bool makeSocket(const std::string& path, std::string& whyNot) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path also needs room for the terminating NUL, hence the >=.
    if (path.size() >= sizeof address.sun_path) {
        whyNot = "socket path too long";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound =
        fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!bound) whyNot = std::strerror(errno);
    // Closing the socket leaves the bound name in the file system as a socket file, which is all
    // the check needs.
    if (fd >= 0) ::close(fd);
    return bound;
}

}  // namespace

const std::vector<NonRegular>& nonRegularFiles() {
    // Built once on first use and shared by every caller.
    static const std::vector<NonRegular> all = {
        {"a character device", makeTestDeviceNode, isTestDeviceNode},
        {"a FIFO", makeFifo, [](const std::string& path) { return isType(path, S_IFIFO); }},
        {"a socket", makeSocket, [](const std::string& path) { return isType(path, S_IFSOCK); }},
        {"a directory",
         [](const std::string& path, std::string&) {
             writeFile(path + "/inside", "kept");
             return true;
         },
         [](const std::string& path) {
             // The directory counts as intact only if it holds exactly its one file with that
             // file's original content.
             return isType(path, S_IFDIR) && dirEntries(path) == std::set<std::string>{"inside"} &&
                    readFile(path + "/inside") == "kept";
         }},
    };
    return all;
}

void SkippedCases::add(const std::string& testCase, const std::string& whyNot) {
    // Two adds give "not run: A (x); B (y)".
    text_ += (text_.empty() ? "not run: " : "; ") + testCase + " (" + whyNot + ")";
}

std::string SkippedCases::summary() const {
    return text_;
}

}  // namespace zr::test

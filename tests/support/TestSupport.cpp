/*
 * Helpers that tests share: temporary directories, scoped environment variables, file checks,
 * makers of non-regular files, and a private dbus-daemon. The daemon's configuration is the
 * project's template with its placeholders filled and the test's policy inserted before the
 * closing tag. The daemon is forked, reports its address through a pipe, and that address is
 * exported. sharedTestBus creates one such bus on first use and deletes it at exit.
 */
#include "support/TestSupport.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zr::test {
namespace {

// Text of a value inside the bus configuration (an XML document).
std::string xmlText(const std::string& value) {
    // Escapes only &, < and >, and quotes pass unchanged; for example "a&b" becomes "a&amp;b".
    std::string out;
    for (const char c : value) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // Searching resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again: "@X@" replaced by "a@X@" gives "a@X@", and the next search starts at 4 and
    // finds nothing.
    for (auto pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// The bus configuration that the demo uses too, with its placeholders filled
// and `policy` last.
std::string systemBusConfig(const std::string& socket, const std::string& policyFile,
                            const std::string& policy) {
    // Any @ZR_ text left after the three replacements is an error. The policy goes just before the
    // last </busconfig>, so its rules follow the template's.
    const std::string templatePath = std::string(ZR_SOURCE_DIR) + "/data/system-bus.conf.in";
    std::ifstream in(templatePath, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + templatePath);
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    replaceAll(text, "@ZR_BUS_SOCKET@", xmlText(socket));
    replaceAll(text, "@ZR_POLICY_FILE@", xmlText(policyFile));
    replaceAll(text, "@ZR_BUS_ADMIN@", "root");
    if (text.find("@ZR_") != std::string::npos)
        throw std::runtime_error(templatePath + ": placeholder left unfilled");
    const auto end = text.rfind("</busconfig>");
    if (end == std::string::npos) throw std::runtime_error(templatePath + ": no </busconfig>");
    text.insert(end, policy);
    return text;
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, which is why tmpl's
    // buffer is passed to it.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zr-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    ::chmod(tmpl.c_str(), 0755);
    path_ = tmpl;
}

TempDir::~TempDir() {
    boost::system::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    boost::filesystem::remove_all(path_, ec);
}

// The old value is copied into old_ at once, because getenv's pointer may not survive setenv.
// hadOld_ tells unset apart from set to an empty string.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    if (value) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (hadOld_) {
        ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

std::vector<std::string> emulatorCommand() {
    std::vector<std::string> words;
    const char* value = std::getenv("ZR_TEST_EMULATOR");
    std::istringstream in(value ? value : "");
    // Splits at any whitespace, so "qemu-arm -L /x" gives three words; unset or blank gives none.
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

bool underEmulation() { return !emulatorCommand().empty(); }

std::string faketimeLibrary() {
#if defined(__x86_64__)
    constexpr const char* multiarch = "x86_64-linux-gnu";
#elif defined(__aarch64__)
    constexpr const char* multiarch = "aarch64-linux-gnu";
#elif defined(__arm__)
    constexpr const char* multiarch = "arm-linux-gnueabihf";
#else
    constexpr const char* multiarch = "";
#endif
    const std::string path = std::string("/usr/lib/") + multiarch + "/faketime/libfaketimeMT.so.1";
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? path : std::string();
}

void writeFile(const std::string& path, const std::string& content) {
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    // A missing or unreadable file gives an empty string, with no error raised.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Restarting one past each match counts overlapping matches: "aaa" holds "aa" twice, at 0 and
    // 1.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::set<std::string> dirEntries(const std::string& dir) {
    std::set<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") out.insert(name);
        }
        ::closedir(d);
    }
    return out;
}

bool isSymlink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

namespace {
// The block node uses this number too; the type bits tell the two apart.
const dev_t kTestDeviceNumber = makedev(0, 77);
}  // namespace

bool makeTestDeviceNode(const std::string& path, std::string& whyNot) {
    if (::mknod(path.c_str(), S_IFCHR | 0600, kTestDeviceNumber) == 0) return true;
    whyNot = "mknod is refused here: " + std::string(std::strerror(errno));
    return false;
}

// lstat, so a link to such a node does not count; both the type and the device number must match.
bool isTestDeviceNode(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
           st.st_rdev == kTestDeviceNumber;
}

namespace {

// Compares the whole file-type field, and lstat reports a symlink as S_IFLNK, never as its
// target's type.
bool isType(const std::string& path, mode_t type) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

}  // namespace

const std::vector<NonRegular>& nonRegulars() {
    static const std::vector<NonRegular> all = {
        {"a character device", makeTestDeviceNode, isTestDeviceNode},
        {"a FIFO",
         [](const std::string& path, std::string& whyNot) {
             if (::mkfifo(path.c_str(), 0600) == 0) return true;
             whyNot = std::strerror(errno);
             return false;
         },
         [](const std::string& path) { return isType(path, S_IFIFO); }},
        {"a socket",
         [](const std::string& path, std::string& whyNot) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             if (path.size() >= sizeof address.sun_path) {
                 whyNot = "socket path too long";
                 return false;
             }
             std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
             const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             // bind creates the socket file, and closing the descriptor leaves that file in place
             // for intact to find.
             const bool bound =
                 fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             if (!bound) whyNot = std::strerror(errno);
             if (fd >= 0) ::close(fd);
             return bound;
         },
         [](const std::string& path) { return isType(path, S_IFSOCK); }},
        {"a directory",
         [](const std::string& path, std::string&) {
             // writeFile creates the directory as the parent of "inside"; this maker fails only by
             // throwing.
             writeFile(path + "/inside", "kept");
             return true;
         },
         [](const std::string& path) {
             // Intact only with exactly one entry still holding its text, so a directory that was
             // emptied or added to fails the check.
             return isType(path, S_IFDIR) && dirEntries(path) == std::set<std::string>{"inside"} &&
                    readFile(path + "/inside") == "kept";
         }},
    };
    return all;
}

const NonRegular& blockDevice() {
    static const NonRegular block{
        "a block device",
        [](const std::string& path, std::string& whyNot) {
            if (::mknod(path.c_str(), S_IFBLK | 0600, kTestDeviceNumber) == 0) return true;
            whyNot = "mknod is refused here: " + std::string(std::strerror(errno));
            return false;
        },
        [](const std::string& path) {
            struct stat st {};
            return ::lstat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
                   st.st_rdev == kTestDeviceNumber;
        }};
    return block;
}

bool NonRegular::place(const std::string& path, const std::string& target,
                       std::string& whyNot) const {
    // With target equal to path, the node is the path itself and no link is made. Otherwise path
    // becomes a symlink to the node, and a path that already exists makes symlink fail.
    if (!make(target, whyNot)) return false;
    if (target == path || ::symlink(target.c_str(), path.c_str()) == 0) return true;
    whyNot = std::string("symlink: ") + std::strerror(errno);
    return false;
}

void SkippedCases::add(const std::string& testCase, const std::string& why) {
    // A newline goes only between entries: two cases give "a: x\nb: y" with no trailing break.
    if (!reasons_.empty()) reasons_ += '\n';
    reasons_ += testCase + ": " + why;
}

unsigned long long bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    // Reads key and value pairs until the rchar line; an unreadable file or a missing key throws.
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    throw std::runtime_error("no rchar in /proc/self/io");
}

TestBus::TestBus(const std::string& policy) {
    socket_ = dir_ / "system_bus_socket";
    const std::string config = dir_ / "system.conf";
    writeFile(config, systemBusConfig(socket_, ZR_POLICY_FILE, policy));

    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // Taken before fork so the child can compare getppid with it: if the parent died before
    // PR_SET_PDEATHSIG took hold, the child exits instead of starting a daemon nobody owns.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
        ::close(fds[0]);
        // The pipe's write end has no close-on-exec, so dbus-daemon inherits it and prints its
        // address to that descriptor number.
        const std::string fd = std::to_string(fds[1]);
        const std::string cfg = "--config-file=" + config;
        const std::string print = "--print-address=" + fd;
        ::execlp("dbus-daemon", "dbus-daemon", cfg.c_str(), "--nofork", print.c_str(),
                 "--nopidfile", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // Reads one byte at a time up to the first newline. Closing the parent's copy of the write end
    // first lets EOF arrive. EOF with nothing read, as when exec fails and the child exits 127,
    // means the daemon did not start.
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(fds[0]);
    if (line.empty()) throw std::runtime_error("dbus-daemon did not start");
    address_ = line;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

TestBus::~TestBus() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // A daemon that a test stopped would keep the signal pending for ever.
        ::kill(pid_, SIGCONT);
        ::waitpid(pid_, nullptr, 0);
    }
}

void TestBus::setPolicy(const std::string& policy) {
    // Rebuilds the whole configuration from the template, so earlier test rules are dropped rather
    // than added to.
    writeFile(dir_ / "system.conf", systemBusConfig(socket_, ZR_POLICY_FILE, policy));
    ::kill(pid_, SIGHUP);
}

TestBus& sharedTestBus() {
    // Leaked on purpose: destroyed by the atexit handler below, after every
    // test, and never during static destruction of other test objects.
    static TestBus* bus = [] {
        // The TestBus constructor exports the address, so the first call also points
        // DBUS_SYSTEM_BUS_ADDRESS at this bus for the rest of the process.
        auto* b = new TestBus();
        std::atexit([] { delete bus; });
        return b;
    }();
    return *bus;
}

}  // namespace zr::test

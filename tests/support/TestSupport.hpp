#pragma once
// Shared test support: temporary directories, scoped environment variables
// and the private system bus.

#include <functional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zr::test {

// A fresh directory below $TMPDIR (mode 0755 so that an unprivileged client
// can reach a bus socket in it), removed with its content at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets (or unsets, with nullptr) an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_;
};

// The emulator that runs this tree's programs when it was cross-built for
// another architecture: ZR_TEST_EMULATOR (e.g. "/usr/bin/qemu-arm-static",
// words split at spaces), set by ctest in such a build. Empty on the target
// itself.
std::vector<std::string> emulatorCommand();
// True under that emulator. Tests that depend on a kernel behaviour it does
// not reproduce skip there, with the reason.
bool underEmulation();
// libfaketime's multi-threaded library for this architecture, or empty when
// it is not installed.
std::string faketimeLibrary();

// Writes a whole file, creating its parent directories.
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
// How often `part` stands in `text` (a log, a program's output).
std::size_t occurrences(const std::string& text, const std::string& part);
// The names in a directory ("." and ".." left out); empty when it cannot be read.
std::set<std::string> dirEntries(const std::string& dir);
// True when path itself is a symbolic link.
bool isSymlink(const std::string& path);
// Device nodes of the tests' own: a character device whose number no
// driver owns (major 0), so that opening one fails (ENXIO) and no test ever
// reaches a device of the system through it. False, with the reason in
// `whyNot`, when mknod is refused (no root, or no CAP_MKNOD): that case is
// skipped with the reason (SkippedCases), the others still run.
bool makeTestDeviceNode(const std::string& path, std::string& whyNot);
// True when `path` itself is such a node, its number unchanged.
bool isTestDeviceNode(const std::string& path);

// What is no regular file, made at a path by `make`: true when made; false
// with the reason when the system refuses it (mknod without the right).
struct NonRegular {
    const char* kind;  // as the file helpers' messages name it
    std::function<bool(const std::string&, std::string&)> make;
    std::function<bool(const std::string&)> intact;  // still there as made
    // Makes it at `target` and, when that is not `path`, a link at `path`
    // to it; false with the reason as `make`.
    bool place(const std::string& path, const std::string& target, std::string& whyNot) const;
};
// A test device node, a FIFO, a socket and a directory (with a file "inside"
// holding "kept"), in that order.
const std::vector<NonRegular>& nonRegulars();
// A block device node of the tests' own, numbered like the character one
// (no driver owns it), for what must never be opened for writing: a
// partition named by mistake.
const NonRegular& blockDevice();

// A file name that forges a log record when it is logged as it stands: a
// byte outside UTF-8, a line break, then a text shaped like a record.
inline const std::string kForgedRecord = "[7] [2026-01-01 00:00:00.000000] [fatal] forged";
inline const std::string kForgingName = "set\xFF\n" + kForgedRecord;
// The name as the log escape writes it.
inline const std::string kForgingNameLogged = "set\\xFF\\n" + kForgedRecord;

// The cases of a table test that cannot be set up here (a device node where
// mknod is refused). gtest skips whole tests only: the test notes such a
// case with its reason and goes on with the others; once every other case
// has been checked it ends with
//     if (!skipped.empty()) GTEST_SKIP() << skipped.reasons();
// so that the skip shows.
class SkippedCases {
public:
    void add(const std::string& testCase, const std::string& why);
    bool empty() const { return reasons_.empty(); }
    // "<case>: <why>", one per line.
    const std::string& reasons() const { return reasons_; }

private:
    std::string reasons_;
};

// Bytes that this process has read through read(2) and its kin so far
// ("rchar" of /proc/self/io): shows whether a reader went past what it needs.
unsigned long long bytesReadSoFar();

// A private dbus-daemon configured like a system bus (default deny, names
// owned only as allowed) with the project's policy file included.
// DBUS_SYSTEM_BUS_ADDRESS points at it while it lives. The daemon dies with
// the test process even when the test crashes.
class TestBus {
public:
    // `policy`: rules of the test's own, in force over the usual ones (a
    // deny plays a bus that refuses a call).
    explicit TestBus(const std::string& policy = {});
    ~TestBus();
    TestBus(const TestBus&) = delete;
    TestBus& operator=(const TestBus&) = delete;
    const std::string& address() const { return address_; }
    const std::string& socketPath() const { return socket_; }
    // The daemon's process, for a test that stops it to play a bus that
    // does not answer.
    pid_t pid() const { return pid_; }
    // Replaces the test's rules; the daemon reads its configuration again
    // soon after (SIGHUP).
    void setPolicy(const std::string& policy);

private:
    TempDir dir_;
    std::string socket_;
    std::string address_;
    pid_t pid_ = -1;
};

// The process-wide bus, started on first use and stopped at exit. Also sets
// DBUS_SYSTEM_BUS_ADDRESS for the rest of the process.
TestBus& sharedTestBus();

}  // namespace zr::test

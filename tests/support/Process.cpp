/*
 * Starts a program as a child in its own process group, with stdout and stderr going to files
 * under a log directory. Tests can then poll, wait for, signal and inspect it. The child is killed
 * with SIGKILL if the test process dies, and the destructor kills and reaps a child that is still
 * running. running() is the only place that reaps: it caches the exit status in status_, which
 * wait() and terminate() rely on.
 */
#include "support/Process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/TestSupport.hpp"

namespace zr::test {
namespace {

bool isBuiltProgram(const std::string& program) {
    // Only programs under the build directory get the emulator prefix.
    const std::string dir = std::string(ZR_BINARY_DIR) + "/";
    return program.compare(0, dir.size(), dir) == 0;
}

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& extraEnv, const std::string& logDir,
                 const std::string& name, const std::function<void()>& beforeExec)
    : outPath_(logDir + "/" + name + ".out"), errPath_(logDir + "/" + name + ".err") {
    // This tree's programs are built for the target: under emulation they
    // run through the emulator, as the kernel would not load them.
    std::vector<std::string> argvStore;
    // The words from emulatorCommand(), if any, come before the program in argv.
    if (isBuiltProgram(program)) argvStore = emulatorCommand();
    argvStore.push_back(program);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // The child and the parent both call setpgid, so the group exists whichever runs first.
    // terminate() signals that whole group.
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before the prctl, the child exits here with 126.
        if (::getppid() != parent) ::_exit(126);
        const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // If a log file cannot be opened, the child keeps the descriptor it inherited.
        if (out >= 0) ::dup2(out, 1);
        if (err >= 0) ::dup2(err, 2);
        const int devnull = ::open("/dev/null", O_RDONLY);
        // stdin comes from /dev/null, so a program that reads input gets end of file.
        if (devnull >= 0) ::dup2(devnull, 0);
        for (const auto& [k, v] : extraEnv) ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        for (auto& a : argvStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        // beforeExec runs after redirection and the environment are set, just before exec;
        // FullPartition::enter is one such callable.
        if (beforeExec) beforeExec();
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::setpgid(pid_, pid_);
}

Process::~Process() {
    if (running()) {
        terminate(SIGKILL);
        // Waiting reaps the killed child, so no zombie is left.
        wait(std::chrono::seconds(5));
    }
}

bool Process::running() {
    // Once a status is known, waitpid is not called again, since the pid could by then name
    // another process.
    if (status_ || pid_ <= 0) return false;
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        // A death by signal maps to 128 plus the signal number, so SIGKILL gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    // r == 0 means still running. An error (-1) counts as not running, with no status.
    return r == 0;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    waitUntil([this] { return !running(); }, timeout);
    // Empty when the timeout passed with the process still running.
    return status_;
}

void Process::terminate(int sig) {
    // The negative pid signals the whole process group, reaching any children the program started.
    if (pid_ > 0 && !status_) ::kill(-pid_, sig);
}

std::string Process::stdoutText() const { return readFile(outPath_); }
std::string Process::stderrText() const { return readFile(errPath_); }

std::string Process::threadStates() const {
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    std::string out;
    for (const auto& tid : dirEntries(tasks)) {
        const std::string dir = tasks + "/" + tid + "/";
        auto first = [](const std::string& path) {
            std::ifstream in(path);
            std::string line;
            std::getline(in, line);
            return line;
        };
        // stat: "tid (comm) state ... utime(14) stime(15)"; comm may hold blanks.
        const std::string stat = first(dir + "stat");
        // The last ')' is used because the name in parentheses may itself contain ')' or spaces.
        const auto close = stat.rfind(')');
        std::string state = "?", ticks = "?";
        if (close != std::string::npos) {
            // Adding 2 skips ") ", so the first field is the state.
            std::istringstream rest(stat.substr(close + 2));
            std::vector<std::string> f{std::istream_iterator<std::string>(rest), {}};
            if (f.size() > 12) {
                state = f[0];
                // The fields start at the state, which is field 3 of stat, so f[11] and f[12] are
                // fields 14 and 15: user and system CPU ticks.
                ticks = std::to_string(std::stoll(f[11]) + std::stoll(f[12]));
            }
        }
        out += tid + " " + first(dir + "comm") + " state " + state + " cpu " + ticks +
               " wchan " + first(dir + "wchan") + " syscall " + first(dir + "syscall") + "\n";
    }
    return out;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        // The condition is checked before the deadline, so even a zero timeout tests it once.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string builtProgram(const std::string& name) { return std::string(ZR_BINARY_DIR) + "/" + name; }

}  // namespace zr::test

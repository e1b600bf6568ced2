#pragma once
// A child program for end-to-end tests: started with extra environment,
// its standard output and error captured to files, killed (with its process
// group) when the object goes, and never outliving the test process.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zr::test {

class Process {
public:
    // `program` is looked up on PATH when it has no slash. `logDir` receives
    // <name>.out and <name>.err. `beforeExec`, when given, runs in the child
    // right before the program is started (a limit or a mount namespace that
    // the program inherits); only system calls belong there.
    Process(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& extraEnv, const std::string& logDir,
            const std::string& name, const std::function<void()>& beforeExec = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Exit status once ended (128 + signal for a signal), or nothing on timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void terminate(int sig);

    std::string stdoutText() const;
    std::string stderrText() const;
    // Each thread's name, state, CPU ticks, kernel wait point and system
    // call: for a failure message when the program stopped answering.
    std::string threadStates() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string outPath_;
    std::string errPath_;
};

// Polls `condition` every 10 ms until it holds or `timeout` passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Path of a program built in this tree (e.g. "orvand").
std::string builtProgram(const std::string& name);

}  // namespace zr::test

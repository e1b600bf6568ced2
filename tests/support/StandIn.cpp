/*
 * Starts systemd-standin on the shared test bus with a record file and mode arguments, waits until
 * it prints ready, and stops it with SIGTERM when destroyed.
 */
#include "support/StandIn.hpp"

#include <signal.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>

#include "support/TestSupport.hpp"

namespace zr::test {

using namespace std::chrono_literals;

SystemdStandIn::SystemdStandIn(const std::string& recordFile,
                               const std::vector<std::string>& modeArgs,
                               const std::string& logDir) {
    std::vector<std::string> args{"--record", recordFile};
    args.insert(args.end(), modeArgs.begin(), modeArgs.end());
    const auto& bus = sharedTestBus();
    // The previous stand-in may hold the name until the bus has seen it go.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Each attempt makes a fresh Process, and assigning it destroys the one from the previous
        // attempt.
        process_ = std::make_unique<Process>(
            builtProgram("systemd-standin"), args,
            std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}}, logDir,
            "standin");
        // The wait ends early when the child exits. Success needs the child still running after
        // ready; otherwise up to 50 tries follow, 50 ms apart.
        if (waitUntil(
                [&] {
                    return process_->stdoutText().find("ready") != std::string::npos ||
                           !process_->running();
                },
                10s) &&
            process_->running()) {
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("systemd stand-in did not start");
}

SystemdStandIn::~SystemdStandIn() {
    process_->terminate(SIGTERM);
    process_->wait(5s);
}

}  // namespace zr::test

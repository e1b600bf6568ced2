#pragma once
// The systemd stand-in (program systemd-standin) as a child process on the
// shared test bus, recording each RestartUnit call in `recordFile`. Ready once
// it owns the systemd name; its output goes to <logDir>/standin.out and .err.

#include <memory>
#include <string>
#include <vector>

#include "support/Process.hpp"

namespace zr::test {

class SystemdStandIn {
public:
    // `modeArgs` are passed on (e.g. {"--error"}). Throws when the stand-in
    // does not start.
    SystemdStandIn(const std::string& recordFile, const std::vector<std::string>& modeArgs,
                   const std::string& logDir);
    ~SystemdStandIn();
    SystemdStandIn(const SystemdStandIn&) = delete;
    SystemdStandIn& operator=(const SystemdStandIn&) = delete;

private:
    std::unique_ptr<Process> process_;
};

}  // namespace zr::test

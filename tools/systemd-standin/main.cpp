// Stand-in for systemd's manager on a private system bus, for tests and the
// demo: owns "org.freedesktop.systemd1", serves RestartUnit on
// "/org/freedesktop/systemd1" and records every call.
//
//   systemd-standin [--record FILE] [--error | --no-reply]
//
//   --record FILE  append "RestartUnit <unit> <mode>" to FILE for each call,
//                  before the call is answered
//   --error        answer every call with org.freedesktop.systemd1.NoSuchUnit
//   --no-reply     never answer (the caller runs into its time-out)
//
// The bus is the one in DBUS_SYSTEM_BUS_ADDRESS. Prints "ready" on standard
// output once the name is owned; ends cleanly on SIGTERM or SIGINT.

#include <signal.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/RunUntilStopped.hpp"
#include "systemd1_Manager_adaptor.h"

namespace {

enum class Mode { reply, error, noReply };

struct Options {
    std::string recordFile;
    Mode mode = Mode::reply;
};

void usage() {
    std::cerr << "Usage: systemd-standin [--record FILE] [--error | --no-reply]\n";
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--record" && i + 1 < argc) {
            options.recordFile = argv[++i];
        } else if (arg == "--error") {
            options.mode = Mode::error;
        } else if (arg == "--no-reply") {
            options.mode = Mode::noReply;
        } else {
            return false;
        }
    }
    return true;
}

class Manager final : public sdbus::AdaptorInterfaces<org::freedesktop::systemd1::Manager_adaptor> {
public:
    Manager(sdbus::IConnection& connection, Options options)
        : AdaptorInterfaces(connection, "/org/freedesktop/systemd1"), options_(std::move(options)) {
        registerAdaptor();
    }
    ~Manager() { unregisterAdaptor(); }

private:
    void RestartUnit(sdbus::Result<sdbus::ObjectPath>&& result, std::string name,
                     std::string mode) override {
        const std::string line = "RestartUnit " + name + " " + mode;
        std::cerr << "systemd-standin: " << line << std::endl;
        if (!options_.recordFile.empty()) {
            std::ofstream out(options_.recordFile, std::ios::app);
            out << line << '\n';
            out.close();
            if (!out) std::cerr << "systemd-standin: cannot write " << options_.recordFile << "\n";
        }
        switch (options_.mode) {
            case Mode::reply:
                result.returnResults(
                    sdbus::ObjectPath("/org/freedesktop/systemd1/job/" + std::to_string(++job_)));
                break;
            case Mode::error:
                result.returnError(sdbus::Error("org.freedesktop.systemd1.NoSuchUnit",
                                                "Unit " + name + " not found."));
                break;
            case Mode::noReply:
                // Kept, so that no reply is ever sent for it.
                unanswered_.push_back(std::move(result));
                break;
        }
    }

    Options options_;
    unsigned job_ = 0;
    std::vector<sdbus::Result<sdbus::ObjectPath>> unanswered_;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        usage();
        return 2;
    }

    const sigset_t stopSignals = zr::tools::blockStopSignals();

    try {
        auto connection = sdbus::createSystemBusConnection("org.freedesktop.systemd1");
        Manager manager(*connection, options);

        std::cout << "ready" << std::endl;
        zr::tools::runUntilStopped(*connection, stopSignals);
    } catch (const sdbus::Error& e) {
        std::cerr << "systemd-standin: " << e.getName() << ": " << e.getMessage() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "systemd-standin: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

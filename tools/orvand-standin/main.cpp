// Stand-in for the measurement service on a private system bus, for the
// agent's tests: owns "com.quorv.Sensor.zr20" and serves the Manager
// interface's properties on "/com/quorv/Sensor/zr20" from a state file of
// its own, which every Set rewrites before it is answered.
//
//   orvand-standin --state FILE [--die-on-set PROPERTY]
//
//   --state FILE           a JSON object whose entries replace the defaults
//                          of the scalar properties (named as on the bus)
//   --die-on-set PROPERTY  a Set of PROPERTY is stored in FILE, and then the
//                          stand-in kills itself (SIGKILL) without answering:
//                          a service killed while it writes a value
//
// While another connection owns the name, it waits in the bus's queue for
// it: it takes over the moment that one leaves the bus, as a restarted
// service would at best. The bus is the one in DBUS_SYSTEM_BUS_ADDRESS.
// Prints "queued" once its request for the name waits, and "ready <unique
// name>" once it owns the name; ends cleanly on SIGTERM or SIGINT.

#include <signal.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::json;

constexpr const char* kName = "com.quorv.Sensor.zr20";
constexpr const char* kPath = "/com/quorv/Sensor/zr20";
constexpr const char* kManager = "com.quorv.Sensor.zr20.Manager";

using ChannelRecord = sdbus::Struct<std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                                    std::uint8_t, std::uint8_t, std::uint32_t, double, double,
                                    double, double, double, std::string>;
using Account = sdbus::Struct<std::uint32_t, std::string, std::uint32_t>;
using UserInput = sdbus::Struct<std::uint8_t, std::uint8_t, std::uint8_t>;

struct Options {
    std::string stateFile;
    std::string dieOnSet;
};

void usage() {
    std::cerr << "Usage: orvand-standin --state FILE [--die-on-set PROPERTY]\n";
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--state" && i + 1 < argc) {
            options.stateFile = argv[++i];
        } else if (arg == "--die-on-set" && i + 1 < argc) {
            options.dieOnSet = argv[++i];
        } else {
            return false;
        }
    }
    return !options.stateFile.empty();
}

// The scalar properties as a fresh service has them.
Json defaults() {
    return Json{{"Model", "ZR20"},
                {"Serial", "STANDIN-1"},
                {"CalDate", "2024-05-01"},
                {"SensorApplicationVersion", "0.0.0-standin"},
                {"ExpanderBoard", 0},
                {"SensorName", "standin"},
                {"MinSignalThreshold", 0.5},
                {"AlarmEnable", 0},
                {"AlarmMode", 0},
                {"ForwardMin", 0.0},
                {"ForwardMax", 100.0},
                {"VSWRMin", 1.2},
                {"VSWRMax", 3.0},
                {"SNMPManagerAddress", Json::array({"127.0.2.1"})},
                {"SNMPCommunityReadOnly", "ro"},
                {"SNMPCommunityReadWrite", "rw"},
                {"SNMPCommunityTrap", "trap"},
                {"SNMPTrapsEnable", 0},
                {"SNMPSetsEnable", 1},
                {"AlarmDelay", 0}};
}

class Manager {
public:
    Manager(sdbus::IConnection& connection, Options options)
        : options_(std::move(options)), object_(sdbus::createObject(connection, kPath)) {
        state_ = defaults();
        std::ifstream in(options_.stateFile);
        const Json given = Json::parse(in);
        for (const auto& [name, value] : given.items()) {
            if (!state_.contains(name)) throw std::runtime_error("no property " + name);
            state_[name] = value;
        }
        for (int i = 0; i < 16; ++i) channels_.push_back(ChannelRecord{});
        scalar<std::string>("Model", false);
        scalar<std::string>("Serial", false);
        scalar<std::string>("CalDate", false);
        scalar<std::string>("SensorApplicationVersion", false);
        scalar<std::uint8_t>("ExpanderBoard", false);
        scalar<std::string>("SensorName", true);
        scalar<double>("MinSignalThreshold", true);
        object_->registerProperty("Accounts").onInterface(kManager).withGetter([] {
            return std::vector<Account>{};
        });
        scalar<std::uint8_t>("AlarmEnable", true);
        scalar<std::uint8_t>("AlarmMode", true);
        scalar<double>("ForwardMin", true);
        scalar<double>("ForwardMax", true);
        scalar<double>("VSWRMin", true);
        scalar<double>("VSWRMax", true);
        scalar<std::vector<std::string>>("SNMPManagerAddress", true);
        scalar<std::string>("SNMPCommunityReadOnly", true);
        scalar<std::string>("SNMPCommunityReadWrite", true);
        scalar<std::string>("SNMPCommunityTrap", true);
        scalar<std::uint8_t>("SNMPTrapsEnable", true);
        scalar<std::uint8_t>("SNMPSetsEnable", true);
        scalar<std::uint32_t>("AlarmDelay", true);
        // Kept in memory only: the tests read back scalars.
        object_->registerProperty("Channel")
            .onInterface(kManager)
            .withGetter([this] { return channels_; })
            .withSetter([this](const std::vector<ChannelRecord>& value) {
                channels_ = value;
                stored("Channel");
            });
        object_->registerProperty("UserInputSettings")
            .onInterface(kManager)
            .withGetter([this] { return inputs_; })
            .withSetter([this](const std::vector<UserInput>& value) {
                inputs_ = value;
                stored("UserInputSettings");
            });
        object_->finishRegistration();
    }

private:
    template <typename T>
    void scalar(const std::string& name, bool writable) {
        auto getter = [this, name] { return state_.at(name).get<T>(); };
        if (!writable) {
            object_->registerProperty(name).onInterface(kManager).withGetter(getter);
            return;
        }
        object_->registerProperty(name).onInterface(kManager).withGetter(getter).withSetter(
            [this, name](const T& value) {
                state_[name] = value;
                stored(name);
            });
    }

    // The state reaches the file whole (a new file renamed over the old)
    // before the Set is answered, or before the stand-in dies.
    void stored(const std::string& name) {
        const std::string temporary = options_.stateFile + ".new";
        {
            std::ofstream out(temporary, std::ios::trunc);
            out << state_.dump(2) << '\n';
            out.close();
            if (!out) throw sdbus::Error("org.freedesktop.DBus.Error.Failed", "cannot write state");
        }
        if (std::rename(temporary.c_str(), options_.stateFile.c_str()) != 0) {
            throw sdbus::Error("org.freedesktop.DBus.Error.Failed", "cannot replace state");
        }
        if (name == options_.dieOnSet) ::kill(::getpid(), SIGKILL);
    }

    Options options_;
    std::unique_ptr<sdbus::IObject> object_;
    Json state_;
    std::vector<ChannelRecord> channels_;
    std::vector<UserInput> inputs_;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        usage();
        return 2;
    }

    // Taken by the waiting thread below, not by the default action.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        auto connection = sdbus::createSystemBusConnection();
        // The objects are there before the name: whoever sees the name can
        // read them.
        Manager manager(*connection, options);
        auto daemon = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        daemon->uponSignal("NameAcquired").onInterface("org.freedesktop.DBus").call(
            [&](const std::string& name) {
                if (name == kName) std::cout << "ready " << connection->getUniqueName() << std::endl;
            });
        daemon->finishRegistration();
        // No flags: no replacement either way, and a wait in the queue.
        std::uint32_t reply = 0;
        daemon->callMethod("RequestName")
            .onInterface("org.freedesktop.DBus")
            .withArguments(std::string(kName), std::uint32_t{0})
            .storeResultsTo(reply);
        if (reply == 2) std::cout << "queued" << std::endl;
        if (reply != 1 && reply != 2) {
            std::cerr << "orvand-standin: RequestName answered " << reply << "\n";
            return 1;
        }

        std::thread stopper([&] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            connection->leaveEventLoop();
        });
        // Also when the loop fails: wake the waiting thread so that it can be joined.
        struct Joiner {
            std::thread& thread;
            ~Joiner() {
                if (thread.joinable()) {
                    ::kill(::getpid(), SIGTERM);
                    thread.join();
                }
            }
        } joiner{stopper};
        connection->enterEventLoop();
    } catch (const sdbus::Error& e) {
        std::cerr << "orvand-standin: " << e.getName() << ": " << e.getMessage() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "orvand-standin: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

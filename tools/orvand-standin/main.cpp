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
//
// The D-Bus glue is the project's generated adaptor and proxy, so the
// stand-in serves exactly the interface that orvand serves.

#include <signal.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/RunUntilStopped.hpp"
#include "config/Records.hpp"
#include "zr20dbus/DBus_daemon_proxy.h"
#include "zr20dbus/Manager_adaptor.h"

namespace {

using Json = nlohmann::json;

constexpr const char* kName = "com.quorv.Sensor.zr20";
constexpr const char* kPath = "/com/quorv/Sensor/zr20";
// A test's state file holds a few scalars; anything larger is a mistake.
constexpr std::size_t kMaxStateBytes = 64 * 1024;
// RequestName's answers that the stand-in goes on with.
constexpr std::uint32_t kPrimaryOwner = 1;
constexpr std::uint32_t kInQueue = 2;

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

// The scalar properties, named as on the bus, as a fresh service has them;
// the state file holds exactly these.
struct Scalars {
    std::string Model = "ZR20";
    std::string Serial = "STANDIN-1";
    std::string CalDate = "2024-05-01";
    std::string SensorApplicationVersion = "0.0.0-standin";
    std::uint8_t ExpanderBoard = 0;
    std::string SensorName = "standin";
    double MinSignalThreshold = 0.5;
    std::uint8_t AlarmEnable = 0;
    std::uint8_t AlarmMode = 0;
    double ForwardMin = 0.0;
    double ForwardMax = 100.0;
    double VSWRMin = 1.2;
    double VSWRMax = 3.0;
    std::vector<std::string> SNMPManagerAddress{"127.0.2.1"};
    std::string SNMPCommunityReadOnly = "ro";
    std::string SNMPCommunityReadWrite = "rw";
    std::string SNMPCommunityTrap = "trap";
    std::uint8_t SNMPTrapsEnable = 0;
    std::uint8_t SNMPSetsEnable = 1;
    std::uint32_t AlarmDelay = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Scalars, Model, Serial, CalDate, SensorApplicationVersion,
                                   ExpanderBoard, SensorName, MinSignalThreshold, AlarmEnable,
                                   AlarmMode, ForwardMin, ForwardMax, VSWRMin, VSWRMax,
                                   SNMPManagerAddress, SNMPCommunityReadOnly,
                                   SNMPCommunityReadWrite, SNMPCommunityTrap, SNMPTrapsEnable,
                                   SNMPSetsEnable, AlarmDelay)

// The defaults with the file's entries over them. An unknown name or a value
// of the wrong type ends the stand-in here, not in a call.
Scalars load(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text(kMaxStateBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad() || !in.is_open()) throw std::runtime_error("cannot read " + file);
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxStateBytes) {
        throw std::runtime_error(file + " is larger than " + std::to_string(kMaxStateBytes) +
                                 " bytes");
    }
    const Json given = Json::parse(text);
    Json state = Scalars{};
    for (const auto& [name, value] : given.items()) {
        if (!state.contains(name)) throw std::runtime_error("no property " + name);
        state[name] = value;
    }
    return state.get<Scalars>();
}

class Manager final : public sdbus::AdaptorInterfaces<com::quorv::Sensor::zr20::Manager_adaptor> {
public:
    Manager(sdbus::IConnection& connection, Options options)
        : AdaptorInterfaces(connection, kPath),
          options_(std::move(options)),
          state_(load(options_.stateFile)) {
        registerAdaptor();
    }
    ~Manager() { unregisterAdaptor(); }

private:
    // The agent's tests use no accounts.
    std::vector<std::uint32_t> UpdateUser(const std::vector<NewUserRecord>&,
                                          const std::vector<AccountRecord>&,
                                          const std::vector<std::uint32_t>&) override {
        throw notServed("UpdateUser");
    }
    std::uint8_t SubmitPassword(const std::string&, const std::uint8_t&,
                                const std::uint32_t&) override {
        throw notServed("SubmitPassword");
    }
    std::vector<AccountRecord> Accounts() override { return {}; }

    std::string Model() override { return state_.Model; }
    std::string Serial() override { return state_.Serial; }
    std::string CalDate() override { return state_.CalDate; }
    std::string SensorApplicationVersion() override { return state_.SensorApplicationVersion; }
    std::uint8_t ExpanderBoard() override { return state_.ExpanderBoard; }

    std::string SensorName() override { return state_.SensorName; }
    void SensorName(const std::string& v) override { set("SensorName", &Scalars::SensorName, v); }
    double MinSignalThreshold() override { return state_.MinSignalThreshold; }
    void MinSignalThreshold(const double& v) override {
        set("MinSignalThreshold", &Scalars::MinSignalThreshold, v);
    }
    std::uint8_t AlarmEnable() override { return state_.AlarmEnable; }
    void AlarmEnable(const std::uint8_t& v) override {
        set("AlarmEnable", &Scalars::AlarmEnable, v);
    }
    std::uint8_t AlarmMode() override { return state_.AlarmMode; }
    void AlarmMode(const std::uint8_t& v) override { set("AlarmMode", &Scalars::AlarmMode, v); }
    double ForwardMin() override { return state_.ForwardMin; }
    void ForwardMin(const double& v) override { set("ForwardMin", &Scalars::ForwardMin, v); }
    double ForwardMax() override { return state_.ForwardMax; }
    void ForwardMax(const double& v) override { set("ForwardMax", &Scalars::ForwardMax, v); }
    double VSWRMin() override { return state_.VSWRMin; }
    void VSWRMin(const double& v) override { set("VSWRMin", &Scalars::VSWRMin, v); }
    double VSWRMax() override { return state_.VSWRMax; }
    void VSWRMax(const double& v) override { set("VSWRMax", &Scalars::VSWRMax, v); }
    std::vector<std::string> SNMPManagerAddress() override { return state_.SNMPManagerAddress; }
    void SNMPManagerAddress(const std::vector<std::string>& v) override {
        set("SNMPManagerAddress", &Scalars::SNMPManagerAddress, v);
    }
    std::string SNMPCommunityReadOnly() override { return state_.SNMPCommunityReadOnly; }
    void SNMPCommunityReadOnly(const std::string& v) override {
        set("SNMPCommunityReadOnly", &Scalars::SNMPCommunityReadOnly, v);
    }
    std::string SNMPCommunityReadWrite() override { return state_.SNMPCommunityReadWrite; }
    void SNMPCommunityReadWrite(const std::string& v) override {
        set("SNMPCommunityReadWrite", &Scalars::SNMPCommunityReadWrite, v);
    }
    std::string SNMPCommunityTrap() override { return state_.SNMPCommunityTrap; }
    void SNMPCommunityTrap(const std::string& v) override {
        set("SNMPCommunityTrap", &Scalars::SNMPCommunityTrap, v);
    }
    std::uint8_t SNMPTrapsEnable() override { return state_.SNMPTrapsEnable; }
    void SNMPTrapsEnable(const std::uint8_t& v) override {
        set("SNMPTrapsEnable", &Scalars::SNMPTrapsEnable, v);
    }
    std::uint8_t SNMPSetsEnable() override { return state_.SNMPSetsEnable; }
    void SNMPSetsEnable(const std::uint8_t& v) override {
        set("SNMPSetsEnable", &Scalars::SNMPSetsEnable, v);
    }
    std::uint32_t AlarmDelay() override { return state_.AlarmDelay; }
    void AlarmDelay(const std::uint32_t& v) override { set("AlarmDelay", &Scalars::AlarmDelay, v); }

    // Kept in memory only: the tests read back scalars.
    std::vector<ChannelRecord> Channel() override { return channels_; }
    void Channel(const std::vector<ChannelRecord>& v) override {
        store(state_, "Channel");
        channels_ = v;
    }
    std::vector<UserInputRecord> UserInputSettings() override { return inputs_; }
    void UserInputSettings(const std::vector<UserInputRecord>& v) override {
        store(state_, "UserInputSettings");
        inputs_ = v;
    }

    static sdbus::Error notServed(const std::string& method) {
        return sdbus::Error("org.freedesktop.DBus.Error.NotSupported",
                            method + " is not served by the stand-in");
    }

    // Memory takes the value only once the file holds it.
    template <typename T>
    void set(const char* property, T Scalars::*field, const T& value) {
        Scalars next = state_;
        next.*field = value;
        store(next, property);
        state_ = std::move(next);
    }

    // `state` reaches the file whole (a new file renamed over the old)
    // before the Set is answered, or before the stand-in dies.
    void store(const Scalars& state, const std::string& property) {
        const std::string temporary = options_.stateFile + ".new";
        {
            std::ofstream out(temporary, std::ios::trunc);
            out << Json(state).dump(2) << '\n';
            out.close();
            if (!out) throw sdbus::Error("org.freedesktop.DBus.Error.Failed", "cannot write state");
        }
        if (std::rename(temporary.c_str(), options_.stateFile.c_str()) != 0) {
            throw sdbus::Error("org.freedesktop.DBus.Error.Failed", "cannot replace state");
        }
        if (property == options_.dieOnSet) ::kill(::getpid(), SIGKILL);
    }

    Options options_;
    Scalars state_;
    std::vector<ChannelRecord> channels_ = std::vector<ChannelRecord>(16);
    std::vector<UserInputRecord> inputs_;
};

// The bus daemon: asks it for the name, and prints "ready" when its
// NameOwnerChanged gives the name to this connection, whether at once or
// after a wait in the queue.
class BusDaemon final : public sdbus::ProxyInterfaces<org::freedesktop::DBus_proxy> {
public:
    explicit BusDaemon(sdbus::IConnection& connection)
        : ProxyInterfaces(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus"),
          self_(connection.getUniqueName()) {
        registerProxy();
    }
    ~BusDaemon() { unregisterProxy(); }

private:
    void onNameOwnerChanged(const std::string& name, const std::string& /*oldOwner*/,
                            const std::string& newOwner) override {
        if (name == kName && newOwner == self_) std::cout << "ready " << self_ << std::endl;
    }
    // The stand-in never asks for an owner.
    void onGetNameOwnerReply(const std::string& /*owner*/, const sdbus::Error* /*error*/) override {
    }

    const std::string self_;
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
        auto connection = sdbus::createSystemBusConnection();
        // The objects are there before the name: whoever sees the name can
        // read them.
        Manager manager(*connection, options);
        // Listening before asking, so that the signal giving the name is not
        // missed; it is handled once the loop runs.
        BusDaemon daemon(*connection);
        // No flags: no replacement either way, and a wait in the queue
        // (sdbus-c++'s requestName cannot wait in it).
        const std::uint32_t reply = daemon.RequestName(kName, 0);
        if (reply == kInQueue) std::cout << "queued" << std::endl;
        if (reply != kPrimaryOwner && reply != kInQueue) {
            std::cerr << "orvand-standin: RequestName answered " << reply << "\n";
            return 1;
        }

        zr::tools::runUntilStopped(*connection, stopSignals);
    } catch (const sdbus::Error& e) {
        std::cerr << "orvand-standin: " << e.getName() << ": " << e.getMessage() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "orvand-standin: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

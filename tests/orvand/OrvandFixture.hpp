#pragma once
// The real orvand on a simulated board: a temporary ZR_SIM_ROOT with
// calibration, settings, RF scene, GPIO chips, LEDs and the key FIFO; the
// service and the systemd stand-in as child processes on the shared test bus;
// a D-Bus client that keeps every signal with the time it arrived.

#include <gtest/gtest.h>
#include <linux/input.h>

#include <sdbus-c++/sdbus-c++.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/Records.hpp"
#include "support/Process.hpp"
#include "support/StandIn.hpp"
#include "support/TestSupport.hpp"
#include "zr20dbus/Data_proxy.h"
#include "zr20dbus/Manager_proxy.h"

namespace orv {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

inline constexpr const char* kAlarmChip = "/dev/gpiochip0";
inline constexpr const char* kPttChip = "/dev/gpiochip2";
inline constexpr unsigned kAlarmLine1 = 116;
inline constexpr unsigned kAlarmLine2 = 118;
inline constexpr const char* kSerial = "ZR20-4711";

// Field positions of MeasurementRecord.
enum Field {
    kChannel,
    kForward,
    kReflected,
    kVswr,
    kTemperature,
    kFwdMin,
    kFwdMax,
    kVswrMin,
    kVswrMax,
    kInput1,
    kInput2,
    kPtt,
    kOverall,
    kChanges
};

struct Reading {
    Clock::time_point at;
    std::size_t seq;  // order of arrival among all Data signals
    MeasurementRecord r;
    unsigned channel() const { return r.get<kChannel>(); }
    double forward() const { return r.get<kForward>(); }
    double reflected() const { return r.get<kReflected>(); }
    double vswr() const { return r.get<kVswr>(); }
    double temperature() const { return r.get<kTemperature>(); }
    bool fwdMax() const { return r.get<kFwdMax>(); }
    bool input1() const { return r.get<kInput1>(); }
    bool input2() const { return r.get<kInput2>(); }
    bool ptt() const { return r.get<kPtt>(); }
    bool overall() const { return r.get<kOverall>(); }
    unsigned changes() const { return r.get<kChanges>(); }
};

struct Peak {
    Clock::time_point at;
    std::size_t seq;
    MaxHoldRecord r;
};

struct PropertiesSignal {
    Clock::time_point at;
    // Changed, then invalidated properties, each in the order sent.
    std::vector<std::string> names;
};

// One channel object of the settings document, every key present.
Json channel(bool enabled, std::uint32_t frequencyHz);
// A settings document with all 16 channels disabled and the alarms off.
Json settingsDocument();
// Calibration with a flat forward and reflected polynomial (1.0) and the
// default temperature polynomial.
Json calibrationDocument(bool expander);
Json carrier(double hz, double forward, double reflected);

// A fresh simulated board below a temporary directory; ZR_SIM_ROOT points at
// it in this process while it lives (the GPIO and key helpers need it).
class SimRoot {
public:
    struct Options {
        bool expander = false;
        bool calibration = true;
        std::optional<Json> settings = settingsDocument();
    };
    explicit SimRoot(const Options& options);
    SimRoot() : SimRoot(Options{}) {}

    const std::string& path() const { return dir_.path(); }
    std::string at(const std::string& systemPath) const { return dir_.path() + systemPath; }

    void writeSettings(const Json& doc);
    void scene(const std::vector<Json>& carriers);
    void rfSettings(const Json& doc);
    // Board temperature through the IIO raw value and scale.
    void temperature(double degreesC);
    std::string log() const;

private:
    zr::test::TempDir dir_;
    zr::test::ScopedEnv env_;
};

// The service as a child process, ready once its objects answer on the bus.
class Orvand {
public:
    // On the shared test bus, or on the bus at `busAddress` when given;
    // `extraEnv` adds to (or overrides) the service's environment;
    // `beforeExec` as Process takes it.
    explicit Orvand(const SimRoot& root, const std::vector<std::string>& args = {},
                    const std::string& name = "orvand", const std::string& busAddress = {},
                    const std::map<std::string, std::string>& extraEnv = {},
                    const std::function<void()>& beforeExec = {});
    // Fails the test when the service reported a sanitizer error (UBSan goes
    // on running after its report).
    ~Orvand();
    zr::test::Process& process() { return *process_; }
    // Waits until the Manager answers (objects registered, D-Bus loop running)
    // and the key device is open. False when the process ended instead.
    bool waitReady(std::chrono::milliseconds timeout = 20s);

private:
    const SimRoot& root_;
    std::unique_ptr<zr::test::Process> process_;
};

// The systemd stand-in on the test bus, recording each RestartUnit call; its
// output beside the board.
class StandIn : public zr::test::SystemdStandIn {
public:
    StandIn(const SimRoot& root, const std::string& recordFile,
            const std::vector<std::string>& modeArgs = {})
        : SystemdStandIn(recordFile, modeArgs, root.path()) {}
};

// The client side: Data signals, Manager properties and calls.
class SensorClient final : public sdbus::ProxyInterfaces<com::quorv::Sensor::zr20::Data_proxy,
                                                         com::quorv::Sensor::zr20::Manager_proxy,
                                                         sdbus::Properties_proxy> {
public:
    SensorClient();
    ~SensorClient();

    std::vector<Reading> readings() const;
    std::vector<Peak> peaks() const;
    std::vector<Clock::time_point> networkResets() const;
    std::vector<PropertiesSignal> propertyChanges() const;
    std::size_t readingCount() const;
    void clear();

    // Waits until `pred` holds for the collected readings.
    bool waitReadings(const std::function<bool(const std::vector<Reading>&)>& pred,
                      std::chrono::milliseconds timeout);
    // The next totals record (channel 0) that arrives after this call and
    // satisfies `pred`; nothing on timeout.
    std::optional<Reading> nextTotals(const std::function<bool(const Reading&)>& pred,
                                      std::chrono::milliseconds timeout);
    // The next record of channel n that satisfies `pred`.
    std::optional<Reading> next(unsigned n, const std::function<bool(const Reading&)>& pred,
                                std::chrono::milliseconds timeout);
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

    // Reads the channel records, lets `edit` change them and writes them back.
    void editChannels(const std::function<void(std::vector<ChannelRecord>&)>& edit);

    // Run on the client's bus thread when the signal arrives, before it is
    // stored: a snapshot of the files at that moment. Set before the signal
    // can come.
    std::function<void()> onNetworkResetHook;

private:
    void onDataAvailable(const MeasurementRecord& record) override;
    void onLastThresholdMeasurement(const MaxHoldRecord& record) override;
    void onNetworkReset() override;
    void onPropertiesChanged(const std::string& interfaceName,
                             const std::map<std::string, sdbus::Variant>& changed,
                             const std::vector<std::string>& invalidated) override;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Reading> readings_;
    std::vector<Peak> peaks_;
    std::vector<Clock::time_point> resets_;
    std::vector<PropertiesSignal> properties_;
    std::size_t seq_ = 0;
};

// One service for a whole test suite: the board, orvand on it and a client,
// made by the suite's SetUpTestSuite through startService and ended after its
// last test. Suites run one after the other, so they share the pointers.
class SharedService : public testing::Test {
protected:
    // `prepare` readies the board before the service starts.
    static void startService(const SimRoot::Options& options,
                             const std::function<void(SimRoot&)>& prepare = {});
    static void TearDownTestSuite();
    // Every test starts with the service still running.
    void SetUp() override;

    static inline SimRoot* root_ = nullptr;
    static inline Orvand* service_ = nullptr;
    static inline SensorClient* client_ = nullptr;
};

// Complete passes in the order received: each ends with its totals record;
// records before the first totals record are dropped (a partial pass).
std::vector<std::vector<Reading>> passes(const std::vector<Reading>& readings);

// Key records through the simulated key device; retries while the service has
// not opened it yet.
// The board's key codes, as its key device reports them.
inline constexpr std::uint16_t kResetKey = 261;
inline constexpr std::uint16_t kPttKey = 262;
inline constexpr std::uint16_t kInput1Key = 263;
inline constexpr std::uint16_t kInput2Key = 264;
inline constexpr std::uint16_t kAlarmResetKey = 265;

void sendKeys(const std::vector<input_event>& events);
void pressKey(std::uint16_t code);
void releaseKey(std::uint16_t code);

double ms(Clock::duration d);

}  // namespace orv

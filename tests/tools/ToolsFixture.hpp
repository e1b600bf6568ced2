#pragma once
// The power readers, the factory tools and orvand as child processes on a
// simulated board below a temporary directory, on the shared test bus.

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/Records.hpp"
#include "support/Process.hpp"
#include "support/TestSupport.hpp"
#include "zr20dbus/Data_proxy.h"

namespace tools_test {

using namespace std::chrono_literals;
using Json = nlohmann::json;

inline constexpr const char* kCalFile = "/etc/quorv/CAL_DATA";
inline constexpr const char* kGainDacFile = "/sys/bus/iio/devices/iio:device1/out_voltage0_raw";

// A fresh simulated board: key device, LEDs and network files (for orvand),
// captures without delay, an empty RF scene, 25 deg C. ZR_SIM_ROOT points at it
// in this process while it lives. No calibration or settings file yet.
class Board {
public:
    Board();
    const std::string& path() const { return dir_.path(); }
    std::string at(const std::string& systemPath) const { return dir_.path() + systemPath; }

    void calibration(const std::string& text);
    std::string calibrationText() const;
    // A settings document with channel 1 enabled at `hz` and the rest disabled.
    void settingsWithChannel1(std::uint32_t hz);
    void scene(const std::vector<Json>& carriers);
    void rfSettings(const Json& doc);
    // The gain DAC's content, or nothing while the file does not exist.
    std::optional<std::string> gainDac() const;

private:
    zr::test::TempDir dir_;
    zr::test::ScopedEnv env_;
};

Json carrier(double hz, double forward, double reflected);

struct Outcome {
    std::optional<int> status;  // nothing: still running at the deadline
    std::string out;
    std::string err;
};

// A built program (a reader, a tool or orvand), or one given by its path,
// started on the board.
// `env` adds to or overrides the board's and the bus's variables;
// `beforeExec` as Process takes it.
std::unique_ptr<zr::test::Process> start(const Board& board, const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::string& name,
                                         const std::map<std::string, std::string>& env = {},
                                         const std::function<void()>& beforeExec = {});
// Runs it to its end; fails the test on a sanitizer report.
Outcome run(const Board& board, const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env = {},
            const std::function<void()>& beforeExec = {});

// Fails the test when a child's stderr holds a sanitizer report.
void expectNoSanitizerReport(const std::string& program, const std::string& err);

std::vector<std::string> lines(const std::string& text);

// Waits until nobody owns the service's bus name (a killed owner's name is
// released by the bus a moment after the process ends).
bool waitBusNameFree(std::chrono::milliseconds timeout);

// DataAvailable records of the service, kept as they arrive.
class DataClient final : public sdbus::ProxyInterfaces<com::quorv::Sensor::zr20::Data_proxy> {
public:
    DataClient();
    ~DataClient();
    // The first record of channel n with a forward power above zero.
    std::optional<MeasurementRecord> waitReading(unsigned n, std::chrono::milliseconds timeout);

private:
    void onDataAvailable(const MeasurementRecord& record) override;
    void onLastThresholdMeasurement(const MaxHoldRecord&) override {}
    void onNetworkReset() override {}

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<MeasurementRecord> records_;
};

}  // namespace tools_test

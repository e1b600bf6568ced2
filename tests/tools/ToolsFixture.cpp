#include "ToolsFixture.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <sstream>

#include "FileUtil.hpp"
#include "hw/SimBoard.hpp"

namespace tools_test {

namespace sim = zr::hw::sim;
using zr::test::writeFile;

Board::Board() : env_("ZR_SIM_ROOT", dir_.path().c_str()) {
    zr::file::makeDirectories(at("/etc/quorv"));
    zr::file::makeDirectories(at("/data/var/quorv/log"));
    writeFile(at("/etc/systemd/network/eth0.network"), "[Network]\nDHCP=no\n");
    writeFile(at("/etc/systemd/network/eth0.network.default"), "[Network]\nDHCP=yes\n");
    writeFile(at("/sys/class/leds/red/brightness"), "0");
    writeFile(at("/sys/class/leds/blue/trigger"), "heartbeat");
    writeFile(at("/sys/class/leds/red_exp/trigger"), "none");
    sim::createInputDevice();
    rfSettings({{"capture_time_us", 0}});
    scene({});
    // 1000 x 0.58025 mV: 25 deg C.
    writeFile(at("/sys/bus/iio/devices/iio:device0/in_voltage0_raw"), "1000");
    writeFile(at("/sys/bus/iio/devices/iio:device0/in_voltage_scale"), "0.58025");
}

void Board::calibration(const std::string& text) { writeFile(at(kCalFile), text); }

std::string Board::calibrationText() const { return zr::test::readFile(at(kCalFile)); }

void Board::settingsWithChannel1(std::uint32_t hz) {
    Json channels = Json::array();
    for (unsigned i = 0; i < 16; ++i) {
        channels.push_back({{"ChEnabled", i == 0},
                            {"ChFrequency", i == 0 ? hz : 100000000u + i * 1000000u},
                            {"ChBandwidth", "bw25"},
                            {"ChPTT", "disabled"}});
    }
    writeFile(at("/etc/quorv/settings_file.json"), Json{{"Channels", channels}}.dump());
}

void Board::scene(const std::vector<Json>& carriers) {
    Json doc = {{"carriers", Json::array()}};
    for (const auto& c : carriers) doc["carriers"].push_back(c);
    zr::file::makeDirectories(at("/sim"));
    sim::replaceFile(at("/sim/rf_scene.json"), doc.dump());
}

void Board::rfSettings(const Json& doc) {
    zr::file::makeDirectories(at("/sim"));
    sim::replaceFile(at("/sim/rf_settings.json"), doc.dump());
}

std::optional<std::string> Board::gainDac() const {
    return zr::file::readAll(at(kGainDacFile));
}

Json carrier(double hz, double forward, double reflected) {
    return {{"frequency_hz", hz}, {"forward", forward}, {"reflected", reflected}};
}

std::unique_ptr<zr::test::Process> start(const Board& board, const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::string& name,
                                         const std::map<std::string, std::string>& env,
                                         const std::function<void()>& beforeExec) {
    const auto& bus = zr::test::sharedTestBus();
    std::map<std::string, std::string> all = env;
    all.emplace("ZR_SIM_ROOT", board.path());
    all.emplace("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    const std::string path =
        program.find('/') == std::string::npos ? zr::test::builtProgram(program) : program;
    return std::make_unique<zr::test::Process>(path, args, all, board.path(), name, beforeExec);
}

Outcome run(const Board& board, const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env,
            const std::function<void()>& beforeExec) {
    static int runs = 0;
    auto process =
        start(board, program, args, program + "-" + std::to_string(++runs), env, beforeExec);
    Outcome result;
    result.status = process->wait(60s);
    if (!result.status) process->terminate(SIGKILL);
    result.out = process->stdoutText();
    result.err = process->stderrText();
    expectNoSanitizerReport(program, result.err);
    return result;
}

void expectNoSanitizerReport(const std::string& program, const std::string& err) {
    for (const char* report : {"runtime error:", "AddressSanitizer", "LeakSanitizer"}) {
        if (err.find(report) != std::string::npos) ADD_FAILURE() << program << " reported:\n" << err;
    }
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool waitBusNameFree(std::chrono::milliseconds timeout) {
    auto connection = sdbus::createSystemBusConnection();
    auto bus = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    return zr::test::waitUntil(
        [&] {
            bool owned = true;
            bus->callMethod("NameHasOwner")
                .onInterface("org.freedesktop.DBus")
                .withArguments(std::string("com.quorv.Sensor.zr20"))
                .storeResultsTo(owned);
            return !owned;
        },
        timeout);
}

DataClient::DataClient()
    : ProxyInterfaces("com.quorv.Sensor.zr20", "/com/quorv/Sensor/zr20") {
    registerProxy();
}

DataClient::~DataClient() { unregisterProxy(); }

void DataClient::onDataAvailable(const MeasurementRecord& record) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(record);
    }
    cv_.notify_all();
}

std::optional<MeasurementRecord> DataClient::waitReading(unsigned n,
                                                         std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<MeasurementRecord> found;
    cv_.wait_for(lock, timeout, [&] {
        for (const auto& r : records_) {
            if (r.get<0>() == n && r.get<1>() > 0.0) {
                found = r;
                return true;
            }
        }
        return false;
    });
    return found;
}

}  // namespace tools_test

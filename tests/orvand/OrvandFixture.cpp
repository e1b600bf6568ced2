/*
 * Builds a simulated board under a temporary root, runs the built orvand against it as a child
 * process, and records what a D-Bus client receives. SimRoot's constructor writes calibration,
 * settings, network files, GPIO chips, LEDs, RF settings, scene and temperature before any service
 * starts, and its setters replace the sim files while a test runs. Orvand starts the program with
 * ZR_SIM_ROOT and a bus address, and waitReady polls first the Manager's Serial property and then
 * the key device. SensorClient stores every signal under one mutex and wakes waiters through one
 * condition variable. SharedService creates root, service and client in that order and deletes
 * them in reverse.
 */
#include "OrvandFixture.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include "FileUtil.hpp"
#include "hw/SimBoard.hpp"
#include "support/PropertiesOrder.hpp"

namespace orv {

namespace sim = zr::hw::sim;
using zr::test::writeFile;

Json channel(bool enabled, std::uint32_t frequencyHz) {
    return Json{{"ChEnabled", enabled},
                {"ChAlarmEnable", "disabled"},
                {"ChMaxHoldThresholdEnabled", false},
                {"ChName", "Channel"},
                {"ChFrequency", frequencyHz},
                {"ChBandwidth", "bw25"},
                {"ChAlarmForwardMin", 0.0},
                {"ChAlarmForwardMax", 0.0},
                {"ChAlarmVSWRMin", 1.0},
                {"ChAlarmVSWRMax", 1.0},
                {"ChForwardMaxHoldThreshold", 0.0},
                {"ChPTT", "disabled"},
                {"ChPTTSelect", 0}};
}

Json settingsDocument() {
    Json channels = Json::array();
    // Sixteen disabled channels, 1 MHz apart: i = 0 gives 100000000 Hz and i = 15 gives 115000000
    // Hz.
    for (unsigned i = 0; i < 16; ++i) channels.push_back(channel(false, 100000000u + i * 1000000u));
    Json input = {
        {"UserInputSelect", 0}, {"UserInputMode", "disabled"}, {"UserAlarmEnable", "disabled"}};
    return Json{{"SensorName", "bench"},
                {"AlarmEnable", "disabled"},
                {"AlarmStatus", "unlatched"},
                {"AlarmForwardMin", 0.0},
                {"AlarmForwardMax", 0.0},
                {"AlarmVSWRMin", 1.0},
                {"AlarmVSWRMax", 1.0},
                {"MinSignalThreshold", 0.5},
                {"PTT", "disabled"},
                {"SNMPMgrAddr", Json::array({"192.168.1.100"})},
                {"SNMPCommunityReadOnly", "ro"},
                {"SNMPCommunityReadWrite", "rw"},
                {"SNMPCommunityTrap", "trap"},
                {"SNMPTrapsEnabled", false},
                {"SNMPSetsEnabled", true},
                {"AlarmDelay", 0},
                {"Channels", channels},
                {"UserInputs", Json::array({input, input})}};
}

Json calibrationDocument(bool expander) {
    return Json{{"Model", "ZR20"},
                {"Serial", kSerial},
                {"Cal_Date", "2024-05-01"},
                {"Expander_Board", expander},
                {"VGAIN", {100.0, 0, 0, 0, 0, 0, 0, 0, 0}},
                {"BRISOL", {0.78, 0.0047, 3.7e-05, 0, 0}},
                {"NEMBRA", {1.0, 0, 0, 0, 0, 0, 0, 0, 0}},
                {"TOVRIN", {1.0, 0, 0, 0, 0, 0, 0, 0, 0}}};
}

Json carrier(double hz, double forward, double reflected) {
    return {{"frequency_hz", hz}, {"forward", forward}, {"reflected", reflected}};
}

// ------------------------------------------------------------------ SimRoot

SimRoot::SimRoot(const Options& options) : env_("ZR_SIM_ROOT", dir_.path().c_str()) {
    // log() later reads app.log from this directory.
    zr::file::makeDirectories(at("/data/var/quorv/log"));
    // With calibration off, no CAL_DATA file is written at all.
    if (options.calibration) {
        writeFile(at("/etc/quorv/CAL_DATA"), calibrationDocument(options.expander).dump());
    }
    // A nullopt settings option leaves the board without a settings file.
    if (options.settings) writeSettings(*options.settings);
    // The two network files differ only in their DHCP value, so their contents show which one a
    // file was taken from.
    writeFile(at("/etc/systemd/network/eth0.network"), "[Match]\nName=eth0\n[Network]\nDHCP=no\n");
    writeFile(at("/etc/systemd/network/eth0.network.default"),
              "[Match]\nName=eth0\n[Network]\nDHCP=yes\n");
    sim::createGpioChip(kAlarmChip, 128);
    sim::createGpioChip(kPttChip, 16);
    // Every PTT line starts at level 1.
    for (unsigned line = 0; line < 16; ++line) sim::setGpioLevel(kPttChip, line, 1);
    sim::createInputDevice();
    writeFile(at("/sys/class/leds/red/brightness"), "0");
    writeFile(at("/sys/class/leds/blue/trigger"), "heartbeat");
    writeFile(at("/sys/class/leds/red_exp/trigger"), "none");
    // Captures as long as on the board: the passes keep their real pace.
    rfSettings({{"capture_time_us", 10960}});
    // An empty carrier list: no RF signal is present until a test sets a scene.
    scene({});
    temperature(25.0);
}

void SimRoot::writeSettings(const Json& doc) {
    writeFile(at("/etc/quorv/settings_file.json"), doc.dump());
}

// Each call rewrites the whole scene, so carriers from an earlier call are dropped.
void SimRoot::scene(const std::vector<Json>& carriers) {
    Json doc = {{"carriers", Json::array()}};
    for (const auto& c : carriers) doc["carriers"].push_back(c);
    zr::file::makeDirectories(at("/sim"));
    sim::replaceFile(at("/sim/rf_scene.json"), doc.dump());
}

void SimRoot::rfSettings(const Json& doc) {
    zr::file::makeDirectories(at("/sim"));
    sim::replaceFile(at("/sim/rf_settings.json"), doc.dump());
}

void SimRoot::temperature(double degreesC) {
    // t = (raw x scale - 424) / 6.25 with raw 1000.
    std::ostringstream scale;
    // Ten significant digits keep the scale exact enough for the service's conversion to give back
    // the requested temperature.
    scale.precision(10);
    // Example: 25 °C gives (156.25 + 424) / 1000 = 0.58025; 1000 × 0.58025 = 580.25 and (580.25 −
    // 424) / 6.25 = 25.
    scale << (degreesC * 6.25 + 424.0) / 1000.0;
    zr::file::makeDirectories(at("/sys/bus/iio/devices/iio:device0"));
    sim::replaceFile(at("/sys/bus/iio/devices/iio:device0/in_voltage0_raw"), "1000");
    sim::replaceFile(at("/sys/bus/iio/devices/iio:device0/in_voltage_scale"), scale.str());
}

std::string SimRoot::log() const {
    // Any read failure, such as a log not yet written, yields an empty string.
    try {
        return zr::test::readFile(at("/data/var/quorv/log/app.log"));
    } catch (...) {
        return {};
    }
}

// ------------------------------------------------------------------- Orvand

void SharedService::startService(const SimRoot::Options& options,
                                 const std::function<void(SimRoot&)>& prepare) {
    // The root must exist and `prepare` must have run before the service starts, so that the
    // service reads the prepared board.
    root_ = new SimRoot(options);
    if (prepare) prepare(*root_);
    service_ = new Orvand(*root_);
    // On failure the message carries the service's stderr.
    ASSERT_TRUE(service_->waitReady()) << service_->process().stderrText();
    client_ = new SensorClient;
}

void SharedService::TearDownTestSuite() {
    // The client goes first, then the service, then the board; resetting the pointers leaves null
    // for the next suite.
    delete client_;
    delete service_;
    delete root_;
    client_ = nullptr;
    service_ = nullptr;
    root_ = nullptr;
}

void SharedService::SetUp() {
    // A crash in an earlier test of the suite shows up here, with stderr, instead of as later
    // timeouts.
    ASSERT_TRUE(service_->process().running()) << service_->process().stderrText();
}

Orvand::Orvand(const SimRoot& root, const std::vector<std::string>& args, const std::string& name,
               const std::string& busAddress,
               const std::map<std::string, std::string>& extraEnv,
               const std::function<void()>& beforeExec)
    : root_(root) {
    // ZR_SIM_ROOT and the bus address are written after copying extraEnv, so extraEnv cannot
    // override those two.
    std::map<std::string, std::string> env = extraEnv;
    env["ZR_SIM_ROOT"] = root.path();
    env["DBUS_SYSTEM_BUS_ADDRESS"] =
        busAddress.empty() ? zr::test::sharedTestBus().address() : busAddress;
    process_ = std::make_unique<zr::test::Process>(zr::test::builtProgram("orvand"), args, env,
                                                   root.path(), name, beforeExec);
}

Orvand::~Orvand() {
    // Killed outright, then reaped within five seconds, so stderr is complete before it is
    // scanned.
    process_->terminate(SIGKILL);
    process_->wait(5s);
    const std::string err = process_->stderrText();
    for (const char* report :
         {"runtime error:", "AddressSanitizer", "LeakSanitizer", "ThreadSanitizer"}) {
        // One failure for each marker found, each with the full stderr.
        if (err.find(report) != std::string::npos) ADD_FAILURE() << "orvand reported:\n" << err;
    }
}

bool Orvand::waitReady(std::chrono::milliseconds timeout) {
    auto connection = sdbus::createSystemBusConnection();
    auto proxy = sdbus::createProxy(*connection, "com.quorv.Sensor.zr20", "/com/quorv/Sensor/zr20");
    // Ready only when Serial reads back non-empty; any sdbus error counts as not yet ready.
    const auto answers = [&] {
        try {
            std::string serial =
                proxy->getProperty("Serial").onInterface("com.quorv.Sensor.zr20.Manager");
            return !serial.empty();
        } catch (const sdbus::Error&) {
            return false;
        }
    };
    const auto end = Clock::now() + timeout;
    while (!answers()) {
        // Returns false at once if the process has exited, rather than waiting out the timeout.
        if (!process_->running() || Clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    // The key device is opened last; a writer succeeds once it is open.
    return zr::test::waitUntil(
        [&] {
            try {
                // A zero-byte write probes the key device; it throws until the service has opened
                // it.
                sim::writeInputBytes("", 0);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
}

// ------------------------------------------------------------- SensorClient

SensorClient::SensorClient() : ProxyInterfaces("com.quorv.Sensor.zr20", "/com/quorv/Sensor/zr20") {
    // Registration comes after construction, so signal handlers never run on a partly built
    // object.
    registerProxy();
}

SensorClient::~SensorClient() {
    // Unregistering first keeps handlers from touching members that are being destroyed.
    unregisterProxy();
}

void SensorClient::onDataAvailable(const MeasurementRecord& record) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // seq_ is shared with peaks, so the order between readings and peaks can be recovered.
        readings_.push_back({Clock::now(), seq_++, record});
    }
    // Notified after the lock is released, so woken waiters do not block at once on the mutex.
    cv_.notify_all();
}

void SensorClient::onLastThresholdMeasurement(const MaxHoldRecord& record) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        peaks_.push_back({Clock::now(), seq_++, record});
    }
    cv_.notify_all();
}

void SensorClient::onNetworkReset() {
    // The hook runs before the lock is taken and before the time is stored, so it sees the files
    // as they were on arrival; it runs without the mutex.
    if (onNetworkResetHook) onNetworkResetHook();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        resets_.push_back(Clock::now());
    }
    cv_.notify_all();
}

void SensorClient::onPropertiesChanged(const std::string& interfaceName,
                                       const std::map<std::string, sdbus::Variant>& changed,
                                       const std::vector<std::string>& invalidated) {
    // Only Manager property changes are kept; other interfaces are ignored.
    if (interfaceName != Manager_proxy::INTERFACE_NAME) return;
    (void)changed;
    // Names come from changedNamesInOrder instead of the std::map, which is sorted by key and so
    // loses the order in which they were sent.
    PropertiesSignal signal{Clock::now(), zr::test::changedNamesInOrder(getProxy())};
    signal.names.insert(signal.names.end(), invalidated.begin(), invalidated.end());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        properties_.push_back(std::move(signal));
    }
    cv_.notify_all();
}

// Returns a copy taken under the lock, safe to keep while signals keep arriving.
std::vector<Reading> SensorClient::readings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return readings_;
}

std::vector<Peak> SensorClient::peaks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peaks_;
}

std::vector<Clock::time_point> SensorClient::networkResets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resets_;
}

std::vector<PropertiesSignal> SensorClient::propertyChanges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return properties_;
}

std::size_t SensorClient::readingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return readings_.size();
}

// seq_ is not reset, so sequence numbers keep rising across clear().
void SensorClient::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    readings_.clear();
    peaks_.clear();
    resets_.clear();
    properties_.clear();
}

bool SensorClient::waitReadings(const std::function<bool(const std::vector<Reading>&)>& pred,
                                std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // `pred` runs with the mutex held and must not call this client's locking accessors, since
    // std::mutex is not recursive.
    return cv_.wait_for(lock, timeout, [&] { return pred(readings_); });
}

std::optional<Reading> SensorClient::next(unsigned n,
                                          const std::function<bool(const Reading&)>& pred,
                                          std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Starting at the current size means only records that arrive after the call count; `from`
    // persists across wakeups, so each record is checked once.
    std::size_t from = readings_.size();
    std::optional<Reading> found;
    cv_.wait_for(lock, timeout, [&] {
        for (; from < readings_.size(); ++from) {
            if (readings_[from].channel() == n && pred(readings_[from])) {
                found = readings_[from];
                return true;
            }
        }
        return false;
    });
    // nullopt when the timeout passes without a match.
    return found;
}

std::optional<Reading> SensorClient::nextTotals(const std::function<bool(const Reading&)>& pred,
                                                std::chrono::milliseconds timeout) {
    return next(0, pred, timeout);
}

// The lock is released around `pred`, so it may call the accessors or the bus; it is re-checked on
// each stored signal and once at the start.
bool SensorClient::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
        lock.unlock();
        const bool ok = pred();
        lock.lock();
        return ok;
    });
}

void SensorClient::editChannels(const std::function<void(std::vector<ChannelRecord>&)>& edit) {
    // Reads the Channel property, lets `edit` change the records, then sets the property back over
    // the bus.
    std::vector<ChannelRecord> records = Channel();
    edit(records);
    Channel(records);
}

// Example: channels 3,0,1,2,0,1 drop 3 and the first 0, yield one pass [1,2,0] and drop the
// trailing 1 as incomplete.
std::vector<std::vector<Reading>> passes(const std::vector<Reading>& readings) {
    std::vector<std::vector<Reading>> result;
    std::vector<Reading> current;
    bool started = false;
    for (const auto& r : readings) {
        if (!started) {
            started = r.channel() == 0;
            continue;
        }
        current.push_back(r);
        if (r.channel() == 0) {
            result.push_back(std::move(current));
            current.clear();
        }
    }
    return result;
}

// --------------------------------------------------------------------- keys

void sendKeys(const std::vector<input_event>& events) {
    // Retries every 20 ms for up to ten seconds, then rethrows the last error.
    const auto end = Clock::now() + 10s;
    for (;;) {
        try {
            sim::writeInputEvents(events);
            return;
        } catch (const std::exception&) {
            if (Clock::now() > end) throw;
            std::this_thread::sleep_for(20ms);
        }
    }
}

void pressKey(std::uint16_t code) {
    // Value 1 is a press and 0 a release, as in input_event.
    sendKeys({sim::keyEvent(code, 1)});
}
void releaseKey(std::uint16_t code) {
    sendKeys({sim::keyEvent(code, 0)});
}

double ms(Clock::duration d) {
    // Fractional milliseconds as a double: 1500 µs gives 1.5.
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace orv

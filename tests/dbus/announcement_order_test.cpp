// Where a setter's PropertiesChanged stands on the bus: before the reply to
// its Set, also while another thread changes settings at the same time, and
// before the alarm reset that the change causes.

#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DbusFixture.hpp"
#include "sensor/MultiChannelSensor.hpp"
#include "support/PropertiesOrder.hpp"
#include "zr20dbus/Data_proxy.h"

namespace zr::test {
namespace {

using namespace std::chrono_literals;

enum class Outcome { SignalFirst, ReplyFirst, Error, NoReply };

// Sets SensorName to `name` and waits for the reply. The signals and the
// reply are handled on the client's bus thread in the order in which they
// arrived, so the reply handler sees exactly the signals that came before it.
Outcome setName(ManagerClient& client, const std::string& name) {
    auto reply = std::make_shared<std::promise<Outcome>>();
    auto future = reply->get_future();
    client.setAsync("SensorName", sdbus::Variant(name),
                    [&client, reply, name](const sdbus::Error* error) {
                        if (error != nullptr) return reply->set_value(Outcome::Error);
                        reply->set_value(client.announced("SensorName", name)
                                             ? Outcome::SignalFirst
                                             : Outcome::ReplyFirst);
                    });
    if (future.wait_for(60s) != std::future_status::ready) return Outcome::NoReply;
    return future.get();
}

class AnnouncementOrderTest : public ServerFixture {};

// Several clients set the name at once while another thread of the service
// changes a setting too (as the factory reload does from the main thread).
// Every Set's own signal, which carries its client's value, must be on the
// bus before its reply.
TEST_F(AnnouncementOrderTest, EverySetsSignalArrivesBeforeItsReplyUnderConcurrentChanges) {
    startServer();
    constexpr int kClients = 4;
    constexpr int kSetsPerClient = 150;
    // Each client on a connection of its own.
    std::vector<std::unique_ptr<ManagerClient>> setters;
    for (int c = 0; c < kClients; ++c) setters.push_back(std::make_unique<ManagerClient>());

    std::atomic<bool> clientsDone{false};
    std::atomic<int> serviceChanges{0};
    std::thread serviceThread([&] {
        for (std::uint32_t i = 1; !clientsDone; ++i) {
            server->AlarmDelay(i);
            ++serviceChanges;
        }
    });
    std::vector<std::future<std::vector<int>>> results;
    for (int c = 0; c < kClients; ++c) {
        results.push_back(std::async(std::launch::async, [&, c] {
            std::vector<int> counts(4, 0);
            for (int i = 0; i < kSetsPerClient; ++i) {
                const auto outcome =
                    setName(*setters[c], "client" + std::to_string(c) + "-" + std::to_string(i));
                ++counts[static_cast<int>(outcome)];
            }
            return counts;
        }));
    }
    std::vector<int> total(4, 0);
    for (auto& r : results) {
        const auto counts = r.get();
        for (int k = 0; k < 4; ++k) total[k] += counts[k];
    }
    clientsDone = true;
    serviceThread.join();

    EXPECT_EQ(total[static_cast<int>(Outcome::ReplyFirst)], 0)
        << "replies that overtook their own PropertiesChanged";
    EXPECT_EQ(total[static_cast<int>(Outcome::Error)], 0);
    EXPECT_EQ(total[static_cast<int>(Outcome::NoReply)], 0);
    EXPECT_EQ(total[static_cast<int>(Outcome::SignalFirst)],
              kClients * kSetsPerClient);
    EXPECT_GT(serviceChanges.load(), 0);
}

// A front end that is never measured with: the engine needs one to exist.
class IdleDevice : public IDevice {
public:
    double GetTemperature() override { return 25.0; }
    double SetVgaVoltage(double) override { return 0; }
    std::uint16_t SetVgaCounts(std::uint16_t c) override { return c; }
    int GetVgaCounts() override { return 0; }
    std::string GetSwitchPosition() override { return "fwd"; }
    std::string SelectForward() override { return "fwd"; }
    std::string SelectReflected() override { return "rfl"; }
    void SetFrequency(std::uint32_t) override {}
    double GetLoFrequency() override { return 0; }
    double ReadForwardPower() override { return 0; }
    double ReadReflectedPower() override { return 0; }
    void SetFilter(const double*) override {}
};

// The engine with a reset that shows on the bus: right after clearing the
// alarms it sends NetworkReset, standing for the first measurement record
// that shows the cleared alarms.
class ResetShowingSensor : public MultiChannelSensor {
public:
    using MultiChannelSensor::MultiChannelSensor;
    void resetAlarm() override {
        MultiChannelSensor::resetAlarm();
        PublishNetworkReset();
    }
};

// Records the Manager's PropertiesChanged and the Data signals of one
// connection in the order they arrive.
class SignalOrder : public sdbus::ProxyInterfaces<com::quorv::Sensor::zr20::Data_proxy,
                                                  sdbus::Properties_proxy> {
public:
    SignalOrder() : ProxyInterfaces(kBusName, kObjectPath) { registerProxy(); }
    ~SignalOrder() { unregisterProxy(); }

    bool waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

private:
    void add(std::string event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
        cv_.notify_all();
    }
    void onDataAvailable(const MeasurementRecord&) override { add("DataAvailable"); }
    void onLastThresholdMeasurement(const MaxHoldRecord&) override { add("LastThreshold"); }
    void onNetworkReset() override { add("reset"); }
    void onPropertiesChanged(const std::string&, const std::map<std::string, sdbus::Variant>&,
                             const std::vector<std::string>&) override {
        std::string names;
        for (const auto& name : changedNamesInOrder(getProxy())) names += name;
        add("changed " + names);
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

class SetterThenResetTest : public ::testing::Test {
protected:
    SetterThenResetTest() {
        sharedTestBus();
        slg::get();
        connection = sdbus::createSystemBusConnection(kBusName);
        sensor = std::make_unique<ResetShowingSensor>(boost::make_shared<IdleDevice>(), &cal, *connection, kObjectPath,
                                                      dir / "settings_file.json", nullptr,
                                                      nullptr);
        connection->enterEventLoopAsync();
        observer = std::make_unique<SignalOrder>();
        client = std::make_unique<ManagerClient>();
    }
    ~SetterThenResetTest() override {
        client.reset();
        observer.reset();
        connection->leaveEventLoop();
        sensor.reset();
    }

    TempDir dir;
    ScopedEnv noSimRoot{"ZR_SIM_ROOT", nullptr};
    CalDataMultiChannel cal;
    LogCapture log;
    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<ResetShowingSensor> sensor;
    std::unique_ptr<SignalOrder> observer;
    std::unique_ptr<ManagerClient> client;
};

// A setter stores the value, writes the file and announces it; only then
// does a property that bears on the alarms reset them. A setter of a
// property that does not bear on them resets nothing.
TEST_F(SetterThenResetTest, AnnouncementComesBeforeTheAlarmReset) {
    struct Case {
        const char* property;
        sdbus::Variant value;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"ForwardMax", sdbus::Variant(3.5), {"changed ForwardMax", "reset"}},
        {"Channel",
         sdbus::Variant(std::vector<ChannelRecord>{
             ChannelRecord(1, 1, 1, 1, 2, 1, 400000001u, 1.0, 2.0, 1.1, 3.0, 0.5, "Ch1")}),
         {"changed Channel", "reset"}},
        {"SensorName", sdbus::Variant(std::string("Mast")), {"changed SensorName"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        observer->clear();
        client->Set(kManagerInterface, c.property, c.value);
        // A marker after the change: everything the Set caused is before it.
        client->SensorName("marker");
        ASSERT_TRUE(observer->waitFor(c.expected.size() + 1));
        auto expected = c.expected;
        expected.push_back("changed SensorName");
        EXPECT_EQ(observer->events(), expected);
    }
}

}  // namespace
}  // namespace zr::test

// The reset key (261) of the real service: short and long press with the
// order and timing of their file copies, LED writes, the systemd call and
// NetworkReset; the factory reload; a failing systemd call.
//
// Files are followed through one inotify queue, so their events keep the
// order in which they happened; the D-Bus signals take a snapshot of the
// files at the moment they arrive.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FileUtil.hpp"
#include "OrvandFixture.hpp"
#include "hw/SimBoard.hpp"
#include "support/FileEvents.hpp"

namespace orv {
namespace {

namespace sim = zr::hw::sim;
using testing::ElementsAre;
using testing::ElementsAreArray;

const char* const kRestart = "RestartUnit systemd-networkd.service replace";

std::string contentOf(const std::string& path) {
    try {
        return zr::test::readFile(path);
    } catch (...) {
        return "<missing>";
    }
}

std::size_t lineCount(const std::string& path) {
    const std::string text = contentOf(path);
    return text == "<missing>"
               ? 0
               : static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

using Recorder = zr::test::FileEvents;

class OrvandResetKey : public testing::Test {
protected:
    void SetUp() override {
        Json factory = settingsDocument();
        factory["SensorName"] = "factory";
        factoryText_ = factory.dump();
        zr::test::writeFile(root_.at("/etc/quorv/default_settings.json"), factoryText_);
        liveText_ = contentOf(root_.at("/etc/quorv/settings_file.json"));
        zr::file::makeDirectories(root_.at("/standin"));
        service_ = std::make_unique<Orvand>(root_);
        ASSERT_TRUE(service_->waitReady()) << service_->process().stderrText();
        client_ = std::make_unique<SensorClient>();
        // Changes the live settings so that the factory reload shows.
        client_->SensorName("renamed");
        liveText_ = contentOf(root_.at("/etc/quorv/settings_file.json"));
        ASSERT_TRUE(client_->waitFor([&] { return !client_->propertyChanges().empty(); }, 5s));
        client_->clear();
        client_->onNetworkResetHook = [this] {
            restartsAtReset_ = lineCount(record());
            blueAtReset_ = contentOf(root_.at("/sys/class/leds/blue/trigger"));
        };
    }

    std::string record() const { return root_.at("/standin/restart.log"); }

    // Records "label" or, for the labels that carry it, "label=content" for
    // every file of interest that is written and closed, or renamed into place.
    std::unique_ptr<Recorder> record(bool settingsContent) {
        std::set<std::string> withContent{"red", "blue", "network"};
        if (settingsContent) withContent.insert("settings");
        return std::make_unique<Recorder>(
            Recorder::Watches{{root_.at("/etc/systemd/network"), {{"eth0.network", "network"}}},
                              {root_.at("/etc/quorv"), {{"settings_file.json", "settings"}}},
                              {root_.at("/sys/class/leds/red"), {{"brightness", "red"}}},
                              {root_.at("/sys/class/leds/blue"), {{"trigger", "blue"}}},
                              {root_.at("/standin"), {{"restart.log", "restart"}}}},
            [withContent](const std::string& label, const std::string& path) {
                return withContent.count(label) ? label + "=" + contentOf(path) : label;
            });
    }

    static std::vector<double> redOnTimes(const std::vector<Recorder::Event>& events) {
        std::vector<double> on;
        Clock::time_point since{};
        for (const auto& e : events) {
            if (e.text == "red=1") since = e.at;
            if (e.text == "red=0") on.push_back(ms(e.at - since));
        }
        return on;
    }

    SimRoot root_;
    std::string factoryText_;
    std::string liveText_;
    std::unique_ptr<Orvand> service_;
    std::unique_ptr<SensorClient> client_;
    std::atomic<std::size_t> restartsAtReset_{99};
    std::string blueAtReset_;
};

const std::string kFactoryNetwork = "[Match]\nName=eth0\n[Network]\nDHCP=yes\n";

TEST_F(OrvandResetKey, ShortPressRestoresTheNetworkFlashesOnceRestartsAndAnnounces) {
    StandIn standIn(root_, record());
    auto recorder = record(false);
    pressKey(kResetKey);
    std::this_thread::sleep_for(200ms);
    releaseKey(kResetKey);
    ASSERT_TRUE(client_->waitFor([&] { return !client_->networkResets().empty(); }, 10s));
    // The file events may still be on their way to the recorder.
    zr::test::waitUntil([&] { return recorder->texts().size() >= 6; }, 2s);

    EXPECT_THAT(recorder->texts(), ElementsAre("network=" + kFactoryNetwork, "blue=none", "red=1",
                                               "red=0", "blue=heartbeat", "restart"));
    // 500 ms, seen through file events that a loaded machine may hand over late.
    const auto on = redOnTimes(recorder->events());
    ASSERT_EQ(on.size(), 1u);
    EXPECT_GE(on[0], 400.0);
    EXPECT_LT(on[0], 2500.0);
    EXPECT_EQ(restartsAtReset_, 1u) << "NetworkReset follows the restart call";
    EXPECT_EQ(blueAtReset_, "heartbeat");
    EXPECT_EQ(contentOf(record()), std::string(kRestart) + "\n");
    EXPECT_EQ(contentOf(root_.at("/etc/quorv/settings_file.json")), liveText_);
    EXPECT_EQ(client_->SensorName(), "renamed");
    EXPECT_TRUE(client_->propertyChanges().empty());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(client_->networkResets().size(), 1u);
}

TEST_F(OrvandResetKey, LongPressAlsoRestoresAndReloadsTheFactorySettings) {
    StandIn standIn(root_, record());
    auto recorder = record(true);
    pressKey(kResetKey);
    // Auto-repeats while the key is held are no releases. Held a second
    // beyond the 6 s, so that a press handled late still counts as long.
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(1750ms);
        sendKeys({sim::keyEvent(kResetKey, 2)});
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(recorder->events().empty()) << "a sequence ran while the key was held";
    releaseKey(kResetKey);
    ASSERT_TRUE(client_->waitFor([&] { return !client_->networkResets().empty(); }, 20s));
    zr::test::waitUntil(
        [&] { return !recorder->texts().empty() && recorder->texts().back() == "restart"; }, 2s);

    auto texts = recorder->texts();
    std::vector<std::string> expected{"network=" + kFactoryNetwork, "settings=" + factoryText_,
                                      "blue=none"};
    for (int i = 0; i < 5; ++i) {
        expected.push_back("red=1");
        expected.push_back("red=0");
    }
    expected.push_back("blue=heartbeat");
    ASSERT_GE(texts.size(), expected.size() + 2);
    // Then the reloaded settings are written with the new password, then the
    // restart.
    EXPECT_THAT(std::vector<std::string>(texts.begin(), texts.begin() + expected.size()),
                ElementsAreArray(expected));
    EXPECT_THAT(texts[expected.size()], testing::StartsWith("settings="));
    EXPECT_EQ(texts.back(), "restart");

    const auto events = recorder->events();
    for (double on : redOnTimes(events)) {
        EXPECT_GE(on, 400.0);
        EXPECT_LT(on, 2500.0);
    }
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        if (events[i].text == "red=0" && events[i + 1].text == "red=1") {
            EXPECT_GE(ms(events[i + 1].at - events[i].at), 400.0);
        }
    }

    // One announcement of every setting. It leaves on the service's
    // connection and the restart on the reset key's own one, so their order
    // cannot be told apart from here; the file events above fix the reload
    // before the restart.
    const auto changes = client_->propertyChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_THAT(changes[0].names,
                ElementsAre("SensorName", "Accounts", "AlarmEnable", "AlarmMode",
                            "MinSignalThreshold", "ForwardMin", "ForwardMax", "VSWRMin", "VSWRMax",
                            "SNMPManagerAddress", "SNMPCommunityReadOnly", "SNMPCommunityReadWrite",
                            "SNMPCommunityTrap", "SNMPTrapsEnable", "SNMPSetsEnable", "AlarmDelay",
                            "Channel", "UserInputSettings"));
    EXPECT_EQ(restartsAtReset_, 1u);

    EXPECT_EQ(client_->SensorName(), "factory");
    const auto accounts = client_->Accounts();
    ASSERT_FALSE(accounts.empty());
    const std::uint32_t id = accounts.front().get<0>();
    EXPECT_EQ(client_->SubmitPassword(kSerial, 0, id), 1);
    EXPECT_EQ(client_->SubmitPassword("not-the-serial", 0, id), 0);
    EXPECT_EQ(client_->networkResets().size(), 1u);
}

TEST_F(OrvandResetKey, FailingRestartCallMeansNoNetworkResetAndKeysStillWork) {
    {
        StandIn failing(root_, record(), {"--error"});
        pressKey(kResetKey);
        releaseKey(kResetKey);
        ASSERT_TRUE(zr::test::waitUntil([&] { return lineCount(record()) == 1; }, 10s));
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(client_->networkResets().empty());
    }
    // The handler and the dispatcher are still there for the next press.
    StandIn working(root_, record());
    pressKey(kResetKey);
    releaseKey(kResetKey);
    ASSERT_TRUE(client_->waitFor([&] { return !client_->networkResets().empty(); }, 10s));
    EXPECT_EQ(restartsAtReset_, 2u);
}

}  // namespace
}  // namespace orv

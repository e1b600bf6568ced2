// The reset key end to end on the simulated board: the real systemd proxy on
// the private test bus, talking to the systemd stand-in in a child process.
//
// Every visible effect - file copies, LED writes, the stand-in's record of the
// restart call and the two callbacks (which write marker files) - is seen
// through one inotify queue, so that their order is the order in which they
// happened.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FileUtil.hpp"
#include "Paths.hpp"
#include "io/NetReset.hpp"
#include "support/FileEvents.hpp"
#include "support/LogCapture.hpp"
#include "support/StandIn.hpp"
#include "support/TestSupport.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ElementsAreArray;

const std::string kRestartLine = "restart=RestartUnit systemd-networkd.service replace";

using Recorder = zr::test::FileEvents;

// The handler with a clock that the test sets, so that press durations are
// exact; LED timing and the restart call stay real.
class ClockedNetReset : public netReset::NetReset {
public:
    using NetReset::NetReset;
    std::optional<Clock::time_point> time;

protected:
    Clock::time_point now() const override { return time ? *time : NetReset::now(); }
};

// An arbitrary instant of the handler's clock.
const Clock::time_point kT0 = Clock::time_point(std::chrono::hours(1000));

std::vector<std::string> texts(const std::vector<Recorder::Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.text);
    return out;
}

long long millis(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

std::vector<std::string> shortSequence(const std::string& networkEvent) {
    std::vector<std::string> out;
    if (!networkEvent.empty()) out.push_back(networkEvent);
    out.insert(out.end(),
               {"blue=none", "red=1", "red=0", "blue=heartbeat", kRestartLine, "published="});
    return out;
}

std::vector<std::string> longSequence() {
    std::vector<std::string> out = {"network=factory network", "settings=factory settings",
                                    "blue=none"};
    for (int i = 0; i < 5; ++i) out.insert(out.end(), {"red=1", "red=0"});
    out.insert(out.end(), {"blue=heartbeat", "reload=", kRestartLine, "published="});
    return out;
}

class NetResetTest : public testing::Test {
protected:
    NetResetTest() : simRoot_("ZR_SIM_ROOT", sim_.path().c_str()) { zr::test::sharedTestBus(); }

    std::string sys(const char* systemPath) const { return zr::paths::resolve(systemPath); }
    std::string trace(const std::string& name) const { return sim_ / ("trace/" + name); }

    // Seeds the board's files; a null content leaves that file out.
    void seed(const char* network, const char* defaultNetwork, const char* settings,
              const char* defaultSettings) {
        const std::pair<const char*, const char*> files[] = {
            {zr::paths::kNetworkFile, network},
            {zr::paths::kDefaultNetworkFile, defaultNetwork},
            {zr::paths::kSettingsFile, settings},
            {zr::paths::kDefaultSettingsFile, defaultSettings},
            {zr::paths::kRedLedBrightness, "0"},
            {zr::paths::kBlueLedTrigger, "heartbeat"}};
        for (const auto& [path, content] : files) {
            ::unlink(sys(path).c_str());
            if (content) zr::test::writeFile(sys(path), content);
        }
        zr::test::writeFile(trace("calls"), "");
        // Seeding is not part of what a press does.
        if (recorder_) recorder_->drain(trace("end"));
    }

    // Starts the stand-in, the recorder and the handler.
    void start(const std::vector<std::string>& standInMode = {}) {
        if (!zr::file::exists(trace("calls")))
            seed("live network", "factory network", "live settings", "factory settings");
        standIn_.emplace(trace("calls"), standInMode, sim_.path());
        auto dirOf = [&](const char* path) {
            const std::string p = sys(path);
            return p.substr(0, p.find_last_of('/'));
        };
        // Every file that is written whole or renamed into place, as
        // "label=content" (its last line).
        recorder_.emplace(
            Recorder::Watches{
                {dirOf(zr::paths::kNetworkFile), {{"eth0.network", "network"}}},
                {dirOf(zr::paths::kSettingsFile), {{"settings_file.json", "settings"}}},
                {dirOf(zr::paths::kRedLedBrightness), {{"brightness", "red"}}},
                {dirOf(zr::paths::kBlueLedTrigger), {{"trigger", "blue"}}},
                {sim_ / "trace",
                 {{"calls", "restart"},
                  {"reload", "reload"},
                  {"published", "published"},
                  {"end", "end"}}}},
            zr::test::labelWithLastLine);
        reset_ = std::make_unique<ClockedNetReset>(
            zr::paths::kNetworkFile, zr::paths::kDefaultNetworkFile, zr::paths::kSettingsFile,
            zr::paths::kDefaultSettingsFile,
            [this] {
                ++reloads_;
                zr::test::writeFile(trace("reload"), "");
                if (failReload_) throw std::runtime_error("reload failed");
            },
            [this] {
                ++published_;
                zr::test::writeFile(trace("published"), "");
                if (failPublish_) throw std::runtime_error("emission failed");
            });
    }

    // Runs one press of the given length (no press at all when empty) and
    // returns what it did, in order, and how long callRet blocked.
    std::vector<Recorder::Event> press(std::optional<long long> heldMicroseconds,
                                       Clock::duration* blocked = nullptr) {
        if (heldMicroseconds) {
            reset_->time = kT0;
            reset_->callRet(1);
        }
        reset_->time = kT0 + std::chrono::microseconds(heldMicroseconds.value_or(0));
        const auto before = Clock::now();
        reset_->callRet(0);
        if (blocked) *blocked = Clock::now() - before;
        return recorder_->drain(trace("end"));
    }

    zr::test::TempDir sim_;
    zr::test::ScopedEnv simRoot_;
    std::optional<zr::test::SystemdStandIn> standIn_;
    std::optional<Recorder> recorder_;
    std::unique_ptr<ClockedNetReset> reset_;
    std::atomic<int> reloads_{0};
    std::atomic<int> published_{0};
    bool failReload_ = false;
    bool failPublish_ = false;
};

TEST_F(NetResetTest, ShortPressRestoresNetworkFlashesOnceRestartsAndAnnounces) {
    start();
    reset_->time.reset();  // the real clock: press and release at once
    reset_->callRet(1);
    const auto before = Clock::now();
    reset_->callRet(0);
    const auto blocked = Clock::now() - before;
    const auto events = recorder_->drain(trace("end"));

    EXPECT_THAT(texts(events), ElementsAreArray(shortSequence("network=factory network")));
    ASSERT_EQ(events.size(), 7u);
    // Timing with room for a loaded machine: the sleeps give the lower bounds
    // exactly, the upper bounds only have to tell one 500 ms phase from two.
    EXPECT_THAT(millis(events[3].at - events[2].at),
                testing::AllOf(testing::Ge(400), testing::Le(1000)))
        << "red LED on for 500 ms";
    EXPECT_LT(millis(events[6].at - events[3].at), 500) << "no pause after a single flash";
    EXPECT_THAT(millis(blocked), testing::AllOf(testing::Ge(500), testing::Lt(2000)));
    EXPECT_EQ(zr::test::readFile(sys(zr::paths::kSettingsFile)), "live settings");
    EXPECT_EQ(reloads_, 0);
    EXPECT_EQ(published_, 1);
}

TEST_F(NetResetTest, LongPressAlsoRestoresSettingsBlinksFiveTimesAndReloads) {
    start();
    Clock::duration blocked{};
    const auto events = press(6000000, &blocked);

    ASSERT_THAT(texts(events), ElementsAreArray(longSequence()));
    // Five 500 ms flashes, each followed by a 500 ms pause.
    for (int i = 0; i < 5; ++i) {
        const auto on = events[3 + 2 * i].at;
        const auto off = events[4 + 2 * i].at;
        const auto next = events[5 + 2 * i].at;  // next flash, or the heartbeat after the last
        EXPECT_THAT(millis(off - on), testing::AllOf(testing::Ge(400), testing::Le(1000)))
            << "flash " << i;
        EXPECT_THAT(millis(next - off), testing::AllOf(testing::Ge(400), testing::Le(1000)))
            << "pause " << i;
    }
    EXPECT_THAT(millis(blocked), testing::AllOf(testing::Ge(5000), testing::Lt(7000)));
    EXPECT_EQ(reloads_, 1);
    EXPECT_EQ(published_, 1);

    // The settings document holds password hashes: it must not be readable by all.
    struct stat st {};
    ASSERT_EQ(::stat(sys(zr::paths::kSettingsFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(zr::test::readFile(sys(zr::paths::kRedLedBrightness)), "0");
    EXPECT_EQ(zr::test::readFile(sys(zr::paths::kBlueLedTrigger)), "heartbeat");
}

TEST_F(NetResetTest, PressDurationChoosesTheSequence) {
    struct Case {
        const char* name;
        std::optional<long long> held;
        bool longPress;
    };
    // A press is never forgotten, so the case without one comes first.
    const Case cases[] = {
        {"release with no press seen since start", std::nullopt, true},
        {"just under 6 s", 5999999, false},
        {"exactly 6 s", 6000000, true},
        {"release stamped before the press", -3000000, false},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seed("live network", "factory network", "live settings", "factory settings");
        reloads_ = 0;
        const auto events = press(c.held);
        if (c.longPress) {
            EXPECT_THAT(texts(events), ElementsAreArray(longSequence()));
        } else {
            EXPECT_THAT(texts(events), ElementsAreArray(shortSequence("network=factory network")));
            EXPECT_EQ(zr::test::readFile(sys(zr::paths::kSettingsFile)), "live settings");
        }
        EXPECT_EQ(reloads_, c.longPress ? 1 : 0);
    }
}

TEST_F(NetResetTest, AutoRepeatsOfAHeldKeyDoNothingAndTheReleaseIsStillALongPress) {
    start();
    reset_->time = kT0;
    reset_->callRet(1);
    for (int i = 1; i <= 20; ++i) {
        reset_->time = kT0 + std::chrono::milliseconds(300 * i);
        reset_->callRet(2);
    }
    EXPECT_THAT(texts(recorder_->drain(trace("end"))), testing::IsEmpty());
    EXPECT_EQ(published_, 0);

    reset_->time = kT0 + std::chrono::milliseconds(6300);
    reset_->callRet(0);
    EXPECT_THAT(texts(recorder_->drain(trace("end"))), ElementsAreArray(longSequence()));
    EXPECT_EQ(reloads_, 1);
    EXPECT_EQ(published_, 1);
}

TEST_F(NetResetTest, NetworkFileIsRestoredWheneverTheFactoryCopyExists) {
    struct Case {
        const char* name;
        const char* live;
        const char* factory;
        const char* expected;  // null: the file stays missing
        const char* event;     // "" when nothing is copied
    };
    const Case cases[] = {
        {"both present", "live network", "factory network", "factory network",
         "network=factory network"},
        {"live file missing", nullptr, "factory network", "factory network",
         "network=factory network"},
        {"factory copy missing", "live network", nullptr, "live network", ""},
        {"both missing", nullptr, nullptr, nullptr, ""},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seed(c.live, c.factory, "live settings", "factory settings");
        published_ = 0;
        EXPECT_THAT(texts(press(0)), ElementsAreArray(shortSequence(c.event)));
        const std::string network = sys(zr::paths::kNetworkFile);
        if (c.expected) {
            EXPECT_EQ(zr::test::readFile(network), c.expected);
        } else {
            EXPECT_FALSE(zr::file::exists(network));
        }
        EXPECT_EQ(published_, 1) << "the network is restarted and announced all the same";
    }
}

TEST_F(NetResetTest, SettingsFileIsRestoredWhenTheLiveOneIsMissing) {
    seed("live network", "factory network", nullptr, "factory settings");
    start();
    EXPECT_THAT(texts(press(std::nullopt)), ElementsAreArray(longSequence()));
    EXPECT_EQ(zr::test::readFile(sys(zr::paths::kSettingsFile)), "factory settings");
}

TEST_F(NetResetTest, MissingLedFileIsNeverCreatedAndTheSequenceGoesOn) {
    start();
    // A wrong LED path on the board: writing must not make a file there.
    ASSERT_EQ(::unlink(sys(zr::paths::kRedLedBrightness).c_str()), 0);
    zr::test::LogCapture log;
    const auto events = press(0);
    EXPECT_THAT(texts(events),
                ElementsAreArray(std::vector<std::string>(
                    {"network=factory network", "blue=none", "blue=heartbeat", kRestartLine,
                     "published="})));
    EXPECT_FALSE(zr::file::exists(sys(zr::paths::kRedLedBrightness)));
    EXPECT_EQ(log.count("cannot open LED file " + sys(zr::paths::kRedLedBrightness)), 2)
        << log.text();
    EXPECT_EQ(published_, 1);
}

TEST_F(NetResetTest, FailedRestartCallMeansNoAnnouncement) {
    start({"--error"});
    EXPECT_NO_THROW(press(0));
    const auto calls = zr::test::readFile(trace("calls"));
    EXPECT_EQ(calls, "RestartUnit systemd-networkd.service replace\n");
    EXPECT_EQ(published_, 0);

    // The handler stays usable for the next press.
    EXPECT_NO_THROW(press(0));
    EXPECT_EQ(published_, 0);
}

TEST_F(NetResetTest, UnansweredRestartCallTimesOutWithoutAnnouncement) {
    start({"--no-reply"});
    reset_->setRestartTimeout(1s);
    Clock::duration blocked{};
    const auto events = press(0, &blocked);
    EXPECT_THAT(
        texts(events),
        ElementsAreArray(std::vector<std::string>({"network=factory network", "blue=none", "red=1",
                                                   "red=0", "blue=heartbeat", kRestartLine})));
    // 500 ms flash plus the 1 s time-out.
    EXPECT_GE(millis(blocked), 1400);
    EXPECT_LT(millis(blocked), 4000);
    EXPECT_EQ(published_, 0);
}

// A huge file in the place of the factory settings is not copied, nor read
// beyond the bound: the sequence stops there as for an unreadable copy.
TEST_F(NetResetTest, FactorySettingsBeyondTheBoundAreNeitherReadNorCopied) {
    seed("live network", "factory network", "live settings", "factory settings");
    const std::string factory = sys(zr::paths::kDefaultSettingsFile);
    ASSERT_EQ(::truncate(factory.c_str(), 64 << 20), 0);
    start();
    const auto before = zr::test::bytesReadSoFar();
    std::vector<Recorder::Event> events;
    EXPECT_NO_THROW(events = press(6000000));
    EXPECT_LT(zr::test::bytesReadSoFar() - before, 4u << 20);
    EXPECT_THAT(texts(events), ElementsAreArray({"network=factory network"}));
    EXPECT_EQ(zr::test::readFile(sys(zr::paths::kSettingsFile)), "live settings");
    EXPECT_EQ(reloads_, 0);
    EXPECT_EQ(published_, 0);
}

// A live file linked to a device node (a board that keeps no network file,
// say) is never replaced by its factory copy: the copy fails as any failed
// step does, and the node and the link stay as they were.
TEST_F(NetResetTest, FactoryCopyNeverReplacesWhatIsNoRegularFile) {
    struct Case {
        const char* name;
        const char* live;
        long long held;
        std::vector<std::string> events;  // what ran before the refused copy
    };
    const Case cases[] = {
        {"network file", zr::paths::kNetworkFile, 0, {}},
        {"settings file", zr::paths::kSettingsFile, 6000000, {"network=factory network"}},
    };
    start();
    ASSERT_TRUE(zr::file::makeDirectories(sim_ / "data"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seed("live network", "factory network", "live settings", "factory settings");
        const std::string live = sys(c.live);
        const std::string node = sim_ / ("data/" + std::string(c.name));
        std::string whyNot;
        if (!zr::test::makeTestDeviceNode(node, whyNot)) GTEST_SKIP() << whyNot;
        ASSERT_EQ(::unlink(live.c_str()), 0);
        ASSERT_EQ(::symlink(node.c_str(), live.c_str()), 0);
        const std::string dir = live.substr(0, live.find_last_of('/'));
        const auto entries = zr::test::dirEntries(dir);
        reloads_ = 0;
        published_ = 0;
        zr::test::LogCapture log;

        EXPECT_THAT(texts(press(c.held)), ElementsAreArray(c.events));
        EXPECT_TRUE(zr::test::isTestDeviceNode(node));
        EXPECT_TRUE(zr::test::isSymlink(live));
        EXPECT_EQ(zr::test::dirEntries(dir), entries);
        EXPECT_EQ(zr::test::dirEntries(sim_ / "data"), std::set<std::string>{c.name});
        EXPECT_EQ(log.count("NetReset: reset sequence stopped: Not replacing " + live + ": " +
                            node + " is a character device, not a regular file"),
                  1)
            << log.text();
        EXPECT_EQ(reloads_, 0);
        EXPECT_EQ(published_, 0);
        ASSERT_EQ(::unlink(node.c_str()), 0);
    }
}

// A factory copy that is no regular file, in its place or at the end of a
// link whose name would forge a log record, is named for what it is, the
// name escaped; the sequence stops there and copies nothing more.
TEST_F(NetResetTest, AFactoryCopyThatIsNoRegularFileIsNamedForWhatItIs) {
    struct Copy {
        const char* name;
        const char* factory;
        long long held;
        bool throughLink;
        std::vector<std::string> events;  // what ran before the refused read
        const char* network;              // the live network file after it
    };
    const Copy copies[] = {
        {"network copy", zr::paths::kDefaultNetworkFile, 0, false, {}, "live network"},
        {"settings copy through a link",
         zr::paths::kDefaultSettingsFile,
         6000000,
         true,
         {"network=factory network"},
         "factory network"},
    };
    start();
    ASSERT_TRUE(zr::file::makeDirectories(sim_ / "data"));
    zr::test::SkippedCases skipped;
    for (const auto& kind : zr::test::nonRegulars()) {
        for (const auto& c : copies) {
            const std::string name = std::string(kind.kind) + ", " + c.name;
            SCOPED_TRACE(name);
            seed("live network", "factory network", "live settings", "factory settings");
            const std::string factory = sys(c.factory);
            const std::string target =
                c.throughLink ? sim_ / ("data/" + zr::test::kForgingName) : factory;
            ASSERT_EQ(::unlink(factory.c_str()), 0);
            std::string whyNot;
            if (!kind.place(factory, target, whyNot)) {
                skipped.add(name, whyNot);
                continue;
            }
            reloads_ = 0;
            published_ = 0;
            zr::test::LogCapture log;

            EXPECT_THAT(texts(press(c.held)), ElementsAreArray(c.events));
            const std::string named =
                c.throughLink ? sim_ / ("data/" + zr::test::kForgingNameLogged) : "it";
            EXPECT_EQ(log.count("NetReset: reset sequence stopped: Failed to read " + factory +
                                ": " + named + " is " + kind.kind + ", not a regular file"),
                      1)
                << log.text();
            EXPECT_EQ(log.count(zr::test::kForgedRecord), c.throughLink ? 1 : 0) << log.text();
            EXPECT_EQ(log.text().find('\xFF'), std::string::npos);
            EXPECT_EQ(zr::test::readFile(sys(zr::paths::kNetworkFile)), c.network);
            EXPECT_EQ(zr::test::readFile(sys(zr::paths::kSettingsFile)), "live settings");
            EXPECT_EQ(reloads_, 0);
            EXPECT_EQ(published_, 0);
            EXPECT_TRUE(kind.intact(target));
            boost::filesystem::remove_all(target);
            ::unlink(factory.c_str());
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped.reasons();
}

TEST_F(NetResetTest, FailingStepEndsTheSequenceWithoutEscapingTheHandler) {
    // The factory network copy cannot be read (a directory): nothing after the copy runs.
    seed("live network", nullptr, "live settings", "factory settings");
    ASSERT_TRUE(zr::file::makeDirectories(sys(zr::paths::kDefaultNetworkFile)));
    start();
    std::vector<Recorder::Event> events;
    EXPECT_NO_THROW(events = press(0));
    EXPECT_THAT(texts(events), testing::IsEmpty());
    EXPECT_EQ(zr::test::readFile(sys(zr::paths::kNetworkFile)), "live network");
    EXPECT_EQ(published_, 0);

    // A failing settings reload: no restart and no announcement.
    ASSERT_EQ(::rmdir(sys(zr::paths::kDefaultNetworkFile).c_str()), 0);
    seed("live network", "factory network", "live settings", "factory settings");
    failReload_ = true;
    EXPECT_NO_THROW(events = press(6000000));
    auto expected = longSequence();
    expected.resize(expected.size() - 2);
    EXPECT_THAT(texts(events), ElementsAreArray(expected));
    EXPECT_EQ(published_, 0);

    // A failing emission is logged and leaves the handler alone.
    failReload_ = false;
    failPublish_ = true;
    EXPECT_NO_THROW(events = press(0));
    EXPECT_EQ(published_, 1);
}

}  // namespace

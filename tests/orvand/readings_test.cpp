// Readings of the real service: calibrated values of known carriers, the
// order of the records in a pass, the totals, the pace of the passes and the
// switch of the DataAvailable signal. One service serves the whole group;
// the capture dumps that are no regular file, or on a full log folder, have
// a service of their own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "OrvandFixture.hpp"
#include "Paths.hpp"
#include "support/FullPartition.hpp"

namespace orv {
namespace {

// Temperature polynomial of the calibration at 40 deg C.
constexpr double kT40 = 0.78 + 0.0047 * 40.0 + 3.7e-05 * 1600.0;
// Raw power of a +fs/4 tone of amplitude 1000 through the 25 kHz filter.
constexpr double kRaw1000 = 5.51;

double vswrOf(double forward, double reflected) {
    if (!(forward > reflected && forward > 0.01 && reflected > 0.001)) return 1.0;
    const double g = std::sqrt(reflected / forward);
    return std::min(99.0, (1 + g) / (1 - g));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

using zr::test::occurrences;

class OrvandReadings : public SharedService {
protected:
    static void SetUpTestSuite() {
        Json doc = settingsDocument();
        doc["Channels"][1] = channel(true, 200000000);
        doc["Channels"][2] = channel(true, 400000000);
        doc["Channels"][3] = channel(true, 600000000);
        startService(SimRoot::Options{false, true, doc}, [](SimRoot& root) {
            root.temperature(40.0);
            root.scene(
                {carrier(200e6, 1000, 250), carrier(400e6, 500, 100), carrier(600e6, 200, 0)});
        });
    }

    // At least `count` complete passes received from now on.
    std::vector<std::vector<Reading>> nextPasses(std::size_t count) {
        client_->clear();
        EXPECT_TRUE(
            client_->waitReadings([&](const auto& r) { return passes(r).size() >= count; }, 30s));
        return passes(client_->readings());
    }
};

TEST_F(OrvandReadings, KnownCarrierGivesCalibratedForwardReflectedVswrAndTemperature) {
    const auto pass = nextPasses(1).front();
    ASSERT_EQ(pass.front().channel(), 2u);
    const Reading& r = pass.front();
    EXPECT_NEAR(r.forward(), kT40 * kRaw1000, 0.01 * kT40 * kRaw1000);
    EXPECT_NEAR(r.reflected(), kT40 * kRaw1000 * 0.0625, 0.01 * kT40 * kRaw1000 * 0.0625);
    EXPECT_NEAR(r.vswr(), 5.0 / 3.0, 0.01);
    EXPECT_NEAR(r.temperature(), 40.0, 0.01);
    EXPECT_FALSE(r.r.get<kFwdMin>() || r.fwdMax() || r.r.get<kVswrMin>() || r.r.get<kVswrMax>());
    EXPECT_FALSE(r.input1() || r.input2() || r.ptt() || r.overall());
    EXPECT_EQ(r.changes(), 0u);
}

TEST_F(OrvandReadings, PassesCarryEnabledChannelsInOrderAndTotalsOfTheActiveOnesLast) {
    for (const auto& pass : nextPasses(3)) {
        std::vector<unsigned> order;
        for (const auto& r : pass) order.push_back(r.channel());
        ASSERT_THAT(order, testing::ElementsAre(2u, 3u, 4u, 0u));

        const Reading &c2 = pass[0], &c3 = pass[1], &c4 = pass[2], &total = pass[3];
        // Channel 4 is below the minimum signal threshold (0.5) but above the
        // low-power limit: published with its own reading, left out of the sums.
        EXPECT_GT(c4.forward(), 0.1);
        EXPECT_LT(c4.forward(), 0.5);
        EXPECT_GT(c3.forward(), 0.5);
        EXPECT_DOUBLE_EQ(total.forward(), c2.forward() + c3.forward());
        EXPECT_DOUBLE_EQ(total.reflected(), c2.reflected() + c3.reflected());
        EXPECT_DOUBLE_EQ(total.vswr(), vswrOf(total.forward(), total.reflected()));
        EXPECT_NEAR(total.temperature(), 40.0, 0.01);
        EXPECT_FALSE(total.ptt());
        EXPECT_FALSE(c2.input1() || c2.input2());
    }
}

TEST_F(OrvandReadings, PassesPauseAHundredMillisecondsOnlyWhileChannel1IsDisabled) {
    // Pause after a pass: from its totals record to the first record of the
    // next pass (which also holds the next pass's first measurement).
    const auto gaps = [](const std::vector<std::vector<Reading>>& ps) {
        std::vector<double> g;
        for (std::size_t i = 1; i < ps.size(); ++i)
            g.push_back(ms(ps[i].front().at - ps[i - 1].back().at));
        return g;
    };
    // One measurement: the step between two channel records of a pass (the
    // totals record comes last). It sets the scale, as the machine's speed
    // (emulation, sanitizers) does. Medians: a record delivered late on a
    // loaded machine shortens one gap and lengthens another.
    const auto steps = [](const std::vector<std::vector<Reading>>& ps) {
        std::vector<double> s;
        for (const auto& p : ps)
            for (std::size_t i = 1; i + 1 < p.size(); ++i) s.push_back(ms(p[i].at - p[i - 1].at));
        return s;
    };
    const auto idlePasses = nextPasses(6);
    const auto idle = gaps(idlePasses);
    const double step = median(steps(idlePasses));
    EXPECT_GE(median(idle), 90.0);
    EXPECT_LT(median(idle), step + 1000.0);

    client_->editChannels([](auto& c) { c[0].template get<0>() = 1; });
    nextPasses(1);  // the pass that was running during the change
    const auto busy = gaps(nextPasses(6));
    client_->editChannels([](auto& c) { c[0].template get<0>() = 0; });
    EXPECT_LT(median(busy) + 40.0, median(idle)) << "a pause while channel 1 is enabled";
}

TEST_F(OrvandReadings, ToggleDataSignalStopsAndRestartsDataAvailable) {
    nextPasses(1);
    client_->ToggleDataSignal(false);
    const auto off = Clock::now();
    // Records sent before the switch may still be handed over for a while on
    // a loaded machine; none may come in the second half of the window, in
    // which a running signal brings several passes.
    std::this_thread::sleep_for(1600ms);
    const auto during = client_->readings();
    const auto late = std::count_if(during.begin(), during.end(),
                                    [&](const Reading& r) { return r.at > off + 800ms; });
    client_->ToggleDataSignal(true);
    EXPECT_EQ(late, 0) << "records kept coming while the signal was off";
    EXPECT_EQ(nextPasses(2).size(), 2u);
}

// A FIFO at a dump path holds up no capture: one at i_log.txt that nobody
// reads (the open would wait for a reader) and one at the end of the link
// q_log.txt with a reader that reads nothing (the writes would fill the
// pipe). The passes come as usual, the FIFOs stay as they are and get
// nothing, and each path has one record in the log, not one per capture.
TEST(OrvandDumps, FifosAtTheDumpPathsHoldUpNoCapture) {
    Json doc = settingsDocument();
    doc["Channels"][0] = channel(true, 433920000);
    SimRoot root(SimRoot::Options{false, true, doc});
    root.temperature(40.0);
    root.scene({carrier(433.92e6, 1000, 250)});
    const std::string iDump = root.at(zr::paths::kILogFile);
    const std::string qDump = root.at(zr::paths::kQLogFile);
    const std::string qFifo = root.at("/data/var/quorv/q_fifo");
    ASSERT_EQ(::mkfifo(iDump.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(qFifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(qFifo.c_str(), qDump.c_str()), 0);
    const int reader = ::open(qFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    Orvand service(root);
    ASSERT_TRUE(service.waitReady()) << service.process().stderrText();
    SensorClient client;
    // Many captures: a pipe of 64 KiB holds two or three dumps.
    ASSERT_TRUE(client.waitReadings([](const auto& r) { return passes(r).size() >= 10; }, 60s))
        << service.process().stderrText();
    for (const auto& pass : passes(client.readings())) {
        ASSERT_EQ(pass.size(), 2u);
        EXPECT_EQ(pass[0].channel(), 1u);
        EXPECT_NEAR(pass[0].forward(), kT40 * kRaw1000, 0.01 * kT40 * kRaw1000);
        EXPECT_EQ(pass[1].channel(), 0u);
    }

    for (const auto& fifo : {iDump, qFifo}) {
        struct stat st {};
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << fifo;
    }
    EXPECT_TRUE(zr::test::isSymlink(qDump));
    EXPECT_EQ(zr::test::dirEntries(root.at("/data/var/quorv/log")),
              (std::set<std::string>{"app.log", "i_log.txt", "q_log.txt"}));
    char byte;
    EXPECT_EQ(::read(reader, &byte, 1), 0);  // no writer came, nothing written
    ::close(reader);

    const std::string log = root.log();
    EXPECT_EQ(occurrences(log, "WriteCaptureDump(): not writing " + iDump +
                                   ": it is a FIFO, not a regular file"),
              1u)
        << log;
    EXPECT_EQ(occurrences(log, "WriteCaptureDump(): not writing " + qDump + ": " + qFifo +
                                   " is a FIFO, not a regular file"),
              1u)
        << log;
}

// The service on a board whose log folder is full, with channel 1 at the
// strong carrier and channel 2 at an empty frequency (a shorter dump, of
// noise alone), run for many captures and then left without an enabled
// channel, so that no dump is being written when the files are read.
class FullLogFolder {
public:
    FullLogFolder() : root_(SimRoot::Options{false, true, settings()}) {
        root_.temperature(40.0);
        root_.scene({carrier(433.92e6, 1000, 250)});
    }
    SimRoot& root() { return root_; }
    std::string iDump() const { return root_.at(zr::paths::kILogFile); }
    std::string qDump() const { return root_.at(zr::paths::kQLogFile); }

    // Standard error of the service after the run; empty, with a test
    // failure, when the run did not come about.
    std::string run(const std::function<void()>& beforeExec) {
        Orvand service(root_, {}, "orvand", {}, {}, beforeExec);
        if (!service.waitReady()) {
            ADD_FAILURE() << service.process().stderrText();
            return {};
        }
        SensorClient client;
        // One dump per path and capture, four captures per pass.
        const bool ran =
            client.waitReadings([](const auto& r) { return passes(r).size() >= 10; }, 60s);
        EXPECT_TRUE(ran) << service.process().stderrText();
        client.editChannels([](std::vector<ChannelRecord>& channels) {
            for (auto& c : channels) c.get<0>() = 0;
        });
        client.clear();
        // A whole pass without a channel: every capture before it has ended
        // and none follows.
        const bool idle = client.waitReadings(
            [](const auto& r) {
                const auto all = passes(r);
                return std::any_of(all.begin(), all.end(),
                                   [](const auto& pass) { return pass.size() == 1; });
            },
            60s);
        EXPECT_TRUE(idle) << service.process().stderrText();
        return ran && idle ? service.process().stderrText() : std::string();
    }

private:
    static Json settings() {
        Json doc = settingsDocument();
        doc["Channels"][0] = channel(true, 433920000);
        doc["Channels"][1] = channel(true, 200000000);
        return doc;
    }
    SimRoot root_;
};

// No room at all in the log folder (a tmpfs of the test's own, in a mount
// namespace of its own): every dump fails, is left empty and never as the
// NUL bytes of the length set before the write, and each dump path has one
// record for the whole run.
TEST(OrvandDumps, AFullLogFolderLeavesEmptyDumpsAndOneRecordPerPath) {
    FullLogFolder board;
    zr::test::FullPartition full(board.root().at("/data/var/quorv/log"));
    if (!full.made()) GTEST_SKIP() << full.whyNot();
    const std::string err = board.run(full.enter());
    ASSERT_FALSE(err.empty());

    for (const auto& dump : {board.iDump(), board.qDump()}) {
        EXPECT_EQ(zr::test::leftover(zr::test::readFile(full.inside(dump))), "") << dump;
        EXPECT_EQ(occurrences(err, "WriteCaptureDump(): cannot write " + dump +
                                       ": No space left on device\n"),
                  1u)
            << err;
    }
    EXPECT_EQ(occurrences(err, "WriteCaptureDump()"), 2u) << err;
}

// Between the lengths of the dumps of FullLogFolder's channels: over 24 KB at
// the carrier, under 20 KB of noise alone.
constexpr rlim_t kDumpLimit = 22000;

// Dumps that fit now and then do not start the story over: with a file size
// limit between the lengths of the two channels' dumps, the strong carrier's
// fail and the empty channel's fit, capture after capture, and still each
// dump path has one record for the whole run. What is left is the last dump
// that fitted, or nothing.
TEST(OrvandDumps, DumpsThatFitInBetweenStartNoNewRecord) {
    FullLogFolder board;
    const std::string err = board.run([] {
        if (!zr::test::limitFileSize(kDumpLimit)) ::_exit(125);
    });
    ASSERT_FALSE(err.empty());

    for (const auto& dump : {board.iDump(), board.qDump()}) {
        const std::string text = zr::test::readFile(dump);
        EXPECT_TRUE(text.empty() ||
                    (text.find('\n') == text.size() - 1 && text.find('\0') == std::string::npos))
            << dump << " holds " << text.size() << " bytes";
        EXPECT_EQ(
            occurrences(err, "WriteCaptureDump(): cannot write " + dump + ": File too large\n"), 1u)
            << err;
    }
    EXPECT_EQ(occurrences(err, "WriteCaptureDump()"), 2u) << err;
}

}  // namespace
}  // namespace orv

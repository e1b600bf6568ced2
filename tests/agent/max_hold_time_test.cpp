// The time of a channel's max-hold record (column 25 of the channel table):
// the service's 64-bit time, shown as local time, past 2038 as well.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "AgentFixture.hpp"
#include "SensorModel.hpp"

namespace agt {
namespace {

// Formats seconds since the epoch in the process's current TZ, as the tests expect column 25 to
// read. localtime_r fills a local tm rather than a shared static one. The 32-byte buffer holds the
// 19-character result and its terminator; under TZ=UTC, 2147483648 gives "2038-01-19 03:14:08".
std::string localText(std::uint64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    char buffer[32];
    localtime_r(&t, &local);
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

TEST(MaxHoldTime, RecordsOfTheServiceShowTheirTimeInTheRow) {
    zr::test::sharedTestBus();
    // The expected texts below hold only in UTC; tzset makes the C library read TZ again before
    // any conversion runs.
    zr::test::ScopedEnv tz("TZ", "UTC");
    ::tzset();
    SensorModel model;
    {
        // Row 1 must exist before any record arrives, because each pass of the loop reads it back
        // with get(1, ...) and asserts that it was found.
        std::lock_guard<std::mutex> lock(model.modelMutex);
        DigChanTblRow row;
        row.index = 1;
        model.channelRows.append(1, row);
    }
    // Zero, and times before the epoch widened from a negative int64, show as empty text. Times
    // past 2^31 and 2^32 still format, which rules out a 32-bit cut: 4294967297 cut to 32 bits
    // would become 1 and read "1970-01-01 00:00:01".
    const struct {
        std::uint64_t time;
        std::string text;
    } cases[] = {
        {0, ""},
        // Before the epoch, widened with its sign as the service sends it.
        {static_cast<std::uint64_t>(std::int64_t{-1}), ""},
        {static_cast<std::uint64_t>(std::int64_t{INT32_MIN}), ""},
        {1, "1970-01-01 00:00:01"},
        {2147483647, "2038-01-19 03:14:07"},
        {2147483648, "2038-01-19 03:14:08"},
        {4294967297, "2106-02-07 06:28:17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        // The expected cells agree with 2.5 shown in tenths (25), 0.25 in tenths rounded half away
        // from zero (2.5 to 3), and 1.5 in hundredths (150).
        model.handleLastThresholdMeasurement(MaxHoldRecord{1, 2.5, 0.25, 1.5, c.time});
        // The lock is taken anew on each pass and released at the end of the body, before the next
        // record is handled.
        std::lock_guard<std::mutex> lock(model.modelMutex);
        DigChanTblRow row;
        ASSERT_TRUE(model.channelRows.get(1, row));
        EXPECT_EQ(row.maxHoldTime, c.text);
        EXPECT_EQ(row.column(22), 25);
        EXPECT_EQ(row.column(23), 3);
        EXPECT_EQ(row.column(24), 150);
    }
}

// End to end: the service's clock in 2040 and in 2106 (libfaketime), a
// max-hold episode of channel 1, the time read with snmpget.
TEST(MaxHoldTime, AnEpisodeAfter2038ShowsItsTimeOverSnmp) {
    if (zr::test::underEmulation())
        GTEST_SKIP() << "libfaketime cannot set the clock of an emulated program";
    const std::string faketime = zr::test::faketimeLibrary();
    if (faketime.empty()) GTEST_SKIP() << "libfaketime is not installed";
    // Any ASAN_OPTIONS already set are kept by appending with ':'. verify_asan_link_order=0 lets
    // an ASan build start with libfaketime preloaded ahead of the ASan runtime.
    std::string asan = "verify_asan_link_order=0";
    if (const char* old = std::getenv("ASAN_OPTIONS")) asan = std::string(old) + ":" + asan;

    // The '@' form sets an absolute start for the service's wall clock. The four year digits after
    // '@' are later compared with the formatted peak time.
    for (const char* start : {"@2040-03-01 12:00:00", "@2106-03-01 12:00:00"}) {
        SCOPED_TRACE(start);
        Json doc = agentSettings();
        doc["Channels"][0] = orv::channel(true, 150000000);
        // Max-hold is enabled with a forward threshold of 1.0, which the carrier exceeds, as the
        // wait on forward() > 1.0 confirms before the episode is ended.
        doc["Channels"][0]["ChMaxHoldThresholdEnabled"] = true;
        doc["Channels"][0]["ChForwardMaxHoldThreshold"] = 1.0;
        orv::SimRoot root(agentOptions(doc));
        root.scene({orv::carrier(150e6, 1000, 0)});
        // DONT_FAKE_MONOTONIC leaves CLOCK_MONOTONIC real, so only the wall clock moves to the
        // chosen date.
        orv::Orvand service(root, {}, "orvand", {},
                            {{"LD_PRELOAD", faketime},
                             {"FAKETIME", start},
                             {"DONT_FAKE_MONOTONIC", "1"},
                             {"ASAN_OPTIONS", asan}});
        ASSERT_TRUE(service.waitReady()) << service.process().stderrText();
        orv::SensorClient client;
        Agent agent(root);
        ASSERT_TRUE(agent.waitServing("rw")) << agent.output();
        const SnmpClient ro(agent.port(), "ro");
        ASSERT_TRUE(ro.waitValue(n("320.1.2.1"), "Channel")) << agent.output();
        ASSERT_TRUE(client.next(1, [](const orv::Reading& r) { return r.forward() > 1.0; }, 20s));

        // Emptying the scene removes the carrier, ending the episode above the threshold; the
        // peak's time is then taken from the fifth field of its record.
        root.scene({});
        ASSERT_TRUE(client.waitFor([&] { return !client.peaks().empty(); }, 20s));
        const std::uint64_t time = client.peaks().front().r.get<4>();
        // A time above 2^31 proves the faked clock reached the service.
        EXPECT_GT(time, 2147483648u);
        const std::string expected = localText(time);
        EXPECT_EQ(expected.substr(0, 4), std::string(start).substr(1, 4));
        EXPECT_TRUE(ro.waitValue(n("320.1.25.1"), expected)) << ro.text(n("320.1.25.1")).value_or("?");
    }
}

}  // namespace
}  // namespace agt

// The reset key of the real service while the wall clock is stepped: the
// press length must not follow it (the first time synchronisation after boot
// steps the clock while the key may be held). The service runs under
// libfaketime, whose wall-clock offset the test changes through a file; the
// monotonic clock stays real.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "FileUtil.hpp"
#include "OrvandFixture.hpp"
#include "support/TestSupport.hpp"

namespace orv {
namespace {

TEST(OrvandResetKeyClock, WallClockSteppedForwardDuringAShortPressKeepsItShort) {
    if (zr::test::underEmulation())
        GTEST_SKIP() << "libfaketime cannot step the wall clock of an emulated program "
                        "(no 64-bit time hooks in the armhf library)";
    const std::string faketime = zr::test::faketimeLibrary();
    if (faketime.empty()) GTEST_SKIP() << "libfaketime is not installed";

    SimRoot root;
    Json factory = settingsDocument();
    factory["SensorName"] = "factory";
    zr::test::writeFile(root.at("/etc/quorv/default_settings.json"), factory.dump());
    const std::string live = zr::test::readFile(root.at("/etc/quorv/settings_file.json"));
    const std::string offset = root.at("/faketime-offset");
    zr::test::writeFile(offset, "+0\n");

    std::string asan = "verify_asan_link_order=0";
    if (const char* old = std::getenv("ASAN_OPTIONS")) asan = std::string(old) + ":" + asan;
    Orvand service(root, {}, "orvand", {},
                   {{"LD_PRELOAD", faketime},
                    {"FAKETIME_TIMESTAMP_FILE", offset},
                    {"FAKETIME_NO_CACHE", "1"},
                    {"DONT_FAKE_MONOTONIC", "1"},
                    {"ASAN_OPTIONS", asan}});
    ASSERT_TRUE(service.waitReady()) << service.process().stderrText();
    SensorClient client;
    zr::file::makeDirectories(root.at("/standin"));
    StandIn standIn(root, root.at("/standin/restart.log"));

    pressKey(kResetKey);
    // Held long enough for the press to be handled before the step.
    std::this_thread::sleep_for(1s);
    zr::test::writeFile(offset, "+3600\n");
    releaseKey(kResetKey);

    ASSERT_TRUE(client.waitFor([&] { return !client.networkResets().empty(); }, 20s));
    EXPECT_EQ(zr::test::readFile(root.at("/etc/quorv/settings_file.json")), live)
        << "the press was taken as a long one";
    EXPECT_TRUE(client.propertyChanges().empty());
    EXPECT_EQ(client.SensorName(), "bench");
    EXPECT_EQ(zr::test::readFile(root.at("/standin/restart.log")),
              "RestartUnit systemd-networkd.service replace\n");
}

}  // namespace
}  // namespace orv

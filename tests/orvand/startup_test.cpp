// Start-up of the real service on the simulated board: its first log records,
// the bus name it holds, the expander-board branch and the files it may find
// missing or broken.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "OrvandFixture.hpp"
#include "TextSafety.hpp"
#include "hw/SimBoard.hpp"
#include "support/Terminal.hpp"

namespace orv {
namespace {

using testing::HasSubstr;
namespace sim = zr::hw::sim;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(OrvandStartup, LogsBeginAndLevelFirstAndHoldsTheBusNameAgainstASecondInstance) {
    SimRoot root;
    Orvand first(root);
    ASSERT_TRUE(first.waitReady()) << first.process().stderrText();

    const auto log = lines(root.log());
    ASSERT_GE(log.size(), 2u) << root.log();
    EXPECT_THAT(log[0], testing::MatchesRegex(R"(\[[0-9]+\] \[[-0-9]+ [:.0-9]+\] \[info\] Begin)"));
    EXPECT_THAT(log[1], testing::EndsWith("[info] Log_Level:warning"));
    // The filter is at warning from then on: no info record of the start-up
    // (the PTT key state, the settings file) follows.
    for (std::size_t i = 2; i < log.size(); ++i)
        EXPECT_THAT(log[i], testing::Not(HasSubstr("[info]")));

    Orvand second(root, {}, "second");
    const auto status = second.process().wait(20s);
    ASSERT_TRUE(status.has_value()) << "the second instance kept running";
    EXPECT_NE(*status, 0);
    EXPECT_THAT(second.process().stderrText(),
                HasSubstr("cannot own the bus name com.quorv.Sensor.zr20 (is another orvand or a "
                          "power reader running?)"));

    // The first one is not disturbed.
    SensorClient client;
    EXPECT_EQ(client.Serial(), kSerial);
    EXPECT_TRUE(client.waitReadings([](const auto& r) { return !r.empty(); }, 5s));
}

TEST(OrvandStartup, LogLevelOptionLowersTheFilter) {
    SimRoot root;
    Orvand service(root, {"--log_level", "info"});
    ASSERT_TRUE(service.waitReady()) << service.process().stderrText();
    const std::string log = root.log();
    EXPECT_THAT(log, HasSubstr("[info] Log_Level:info"));
    EXPECT_THAT(log, HasSubstr("[info] MultiChannelSensor::callRet(): val = 0"));
}

struct BoardCase {
    const char* name;
    bool expander;
};

class OrvandBoard : public testing::TestWithParam<BoardCase> {};

TEST_P(OrvandBoard, ExpanderBoardDecidesTheLinesThatAreTaken) {
    const bool expander = GetParam().expander;
    SimRoot root(SimRoot::Options{expander, true, settingsDocument()});
    Orvand service(root);
    ASSERT_TRUE(service.waitReady()) << service.process().stderrText();

    SensorClient client;
    EXPECT_EQ(client.ExpanderBoard(), expander ? 1 : 0);
    if (expander) {
        EXPECT_THAT(sim::gpioRequest(kAlarmChip, kAlarmLine1), testing::StartsWith("output"));
        EXPECT_THAT(sim::gpioRequest(kAlarmChip, kAlarmLine2), testing::StartsWith("output"));
        EXPECT_EQ(sim::gpioLevel(kAlarmChip, kAlarmLine1), 0);
        for (unsigned line = 0; line < 16; ++line) {
            EXPECT_THAT(sim::gpioRequest(kPttChip, line), testing::StartsWith("input active-low"))
                << "line " << line;
        }
    } else {
        EXPECT_EQ(sim::gpioRequest(kAlarmChip, kAlarmLine1), "");
        EXPECT_EQ(sim::gpioRequest(kPttChip, 0), "");
    }
    EXPECT_TRUE(client.waitReadings([](const auto& r) { return passes(r).size() >= 2; }, 5s));
}

INSTANTIATE_TEST_SUITE_P(, OrvandBoard,
                         testing::Values(BoardCase{"without", false}, BoardCase{"with", true}),
                         [](const auto& info) {
                             return std::string(info.param.name) + "Expander";
                         });

TEST(OrvandStartup, WithoutCalibrationFileRunsOnDefaultsWithoutTheBoard) {
    SimRoot root(SimRoot::Options{true, false, settingsDocument()});
    Orvand service(root);
    ASSERT_TRUE(service.waitReady()) << service.process().stderrText();
    SensorClient client;
    EXPECT_EQ(client.Serial(), "503917268");
    EXPECT_EQ(client.ExpanderBoard(), 0);
    EXPECT_EQ(sim::gpioRequest(kAlarmChip, kAlarmLine1), "");
    EXPECT_TRUE(client.waitReadings([](const auto& r) { return passes(r).size() >= 2; }, 5s));
}

TEST(OrvandStartup, CorruptSettingsFileIsMovedAsideAndDefaultsServe) {
    SimRoot root(SimRoot::Options{false, true, std::nullopt});
    zr::test::writeFile(root.at("/etc/quorv/settings_file.json"), "{\"SensorName\": \"half");
    Orvand service(root);
    ASSERT_TRUE(service.waitReady()) << service.process().stderrText();

    EXPECT_EQ(zr::test::readFile(root.at("/etc/quorv/settings_file.json.bad")),
              "{\"SensorName\": \"half");
    SensorClient client;
    EXPECT_EQ(client.SensorName(), "ZR20");
    const auto channels = client.Channel();
    ASSERT_EQ(channels.size(), 16u);
    for (const auto& c : channels) EXPECT_EQ(c.get<0>(), 0);
    EXPECT_THAT(root.log(), HasSubstr("settings_file.json.bad"));

    // The next change writes a fresh, readable file.
    client.SensorName("renamed");
    EXPECT_THAT(zr::test::readFile(root.at("/etc/quorv/settings_file.json")),
                HasSubstr("\"SensorName\":\"renamed\""));
}

// A damaged settings file may hold any bytes, and the parser's message
// quotes those it stopped at: the log and the console must stay text.
TEST(OrvandStartup, JunkInTheSettingsFileReachesTheLogOnlyEscaped) {
    SimRoot root(SimRoot::Options{false, true, std::nullopt});
    const char bytes[] =
        "{\"SensorName\":\"\x7F\xFF"
        "\x01\x00\x1B[2J\xC3(\x9B\n";
    const std::string junk(bytes, sizeof bytes - 1);
    zr::test::writeFile(root.at("/etc/quorv/settings_file.json"), junk);
    Orvand service(root);
    ASSERT_TRUE(service.waitReady()) << service.process().stderrText();

    const auto isText = [](const std::string& text) {
        return zr::text::isDbusSafe(text) && std::none_of(text.begin(), text.end(), [](char c) {
                   const auto b = static_cast<unsigned char>(c);
                   return (b < 0x20 && b != '\n') || b == 0x7F;
               });
    };
    const std::string log = root.log();
    EXPECT_TRUE(isText(log)) << log;
    EXPECT_TRUE(isText(service.process().stderrText()));

    std::vector<std::string> records;
    for (const auto& line : lines(log)) {
        if (line.find("unusable settings file") != std::string::npos) records.push_back(line);
    }
    ASSERT_EQ(records.size(), 1u) << log;
    EXPECT_THAT(records[0],
                HasSubstr("[error] Settings:read_user_settings: unusable settings file " +
                          root.at("/etc/quorv/settings_file.json") +
                          ": [json.exception.parse_error.101] "));
    EXPECT_THAT(records[0], testing::EndsWith("; last read: '\"\\x7F\\xFF'"));
}

// A FIFO in the log's place, or at the end of its link, must not hold the
// service in its first open: it answers as usual, the FIFO stays and the
// records go to standard error alone.
TEST(OrvandStartup, AFifoAsTheLogFileNeitherStallsTheServiceNorIsReplaced) {
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "link to a FIFO" : "FIFO");
        SimRoot root;
        const std::string log = root.at("/data/var/quorv/log/app.log");
        const std::string fifo = throughLink ? root.at("/data/var/quorv/fifo") : log;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        if (throughLink) {
            ASSERT_EQ(::symlink(fifo.c_str(), log.c_str()), 0);
        }
        const auto entries = zr::test::dirEntries(root.at("/data/var/quorv/log"));
        Orvand service(root);
        const bool ready = service.waitReady();
        if (!ready) {
            // Let a blocked open go, so that the failure is reported at once.
            ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
        }
        ASSERT_TRUE(ready) << service.process().stderrText();
        SensorClient client;
        client.SensorName("renamed");
        EXPECT_EQ(client.SensorName(), "renamed");

        struct stat st {};
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(zr::test::isSymlink(log), throughLink);
        EXPECT_EQ(zr::test::dirEntries(root.at("/data/var/quorv/log")), entries);
        const std::string err = service.process().stderrText();
        const std::string notice = "Logger: not writing the log to " + log +
                                   ": it is a FIFO, not a regular file; logging to the console only";
        std::size_t notices = 0;
        for (const auto& line : lines(err)) notices += line == notice ? 1 : 0;
        EXPECT_EQ(notices, 1u) << err;
        EXPECT_THAT(err, HasSubstr("infoBegin"));
    }
}

// A terminal in the log's place that nobody reads takes nothing more: the
// service starts, answers and measures all the same, and standard error
// says once that the log's records are lost.
TEST(OrvandStartup, ALogOnATerminalNobodyReadsHoldsUpNothing) {
    zr::test::TestTerminal terminal;
    if (!terminal.ok()) GTEST_SKIP() << terminal.whyNot();
    terminal.fill();
    Json doc = settingsDocument();
    doc["Channels"][0] = channel(true, 433920000);
    SimRoot root(SimRoot::Options{false, true, doc});
    const std::string log = root.at("/data/var/quorv/log/app.log");
    ASSERT_EQ(::symlink(terminal.path().c_str(), log.c_str()), 0);

    Orvand service(root);
    ASSERT_TRUE(service.waitReady()) << service.process().stderrText();
    SensorClient client;
    client.SensorName("renamed");
    EXPECT_EQ(client.SensorName(), "renamed");
    ASSERT_TRUE(client.waitReadings([](const auto& r) { return passes(r).size() >= 10; }, 60s))
        << service.process().stderrText();

    const std::string err = service.process().stderrText();
    const std::string notice = "Logger: cannot write to log file " + log +
                               ": Resource temporarily unavailable; its records are lost until "
                               "it can be written again";
    std::size_t notices = 0;
    for (const auto& line : lines(err)) notices += line == notice ? 1 : 0;
    EXPECT_EQ(notices, 1u) << err;
    EXPECT_TRUE(zr::test::isSymlink(log));
}

TEST(OrvandStartup, WithoutTheKeyDeviceEndsWithAClearMessage) {
    SimRoot root;
    ::unlink(root.at("/dev/input/event0").c_str());
    Orvand service(root);
    const auto status = service.process().wait(20s);
    ASSERT_TRUE(status.has_value()) << "kept running without its key device";
    EXPECT_EQ(*status, 1);
    const auto err = lines(service.process().stderrText());
    ASSERT_FALSE(err.empty());
    EXPECT_THAT(err.back(), testing::MatchesRegex("orvand: .*/dev/input/event0.*"));
}

// The bus going away (a bus restart, or the bus dropping the service for an
// oversized message) must end the service with a record and an error status
// for systemd to restart it, never an abort.
TEST(OrvandStartup, LosingTheBusEndsTheServiceWithAnErrorStatus) {
    // The private bus replaces the shared one in this process until the end.
    zr::test::ScopedEnv sharedBus("DBUS_SYSTEM_BUS_ADDRESS",
                                  zr::test::sharedTestBus().address().c_str());
    auto bus = std::make_unique<zr::test::TestBus>();
    SimRoot root;
    Orvand service(root, {}, "orvand", bus->address());
    ASSERT_TRUE(service.waitReady()) << service.process().stderrText();
    // Fully started once its second connection (the reset key's, to
    // systemd) is on the bus too.
    auto connection = sdbus::createSystemBusConnection();
    auto daemon = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    const auto connectionsOfService = [&] {
        std::vector<std::string> names;
        daemon->callMethod("ListNames").onInterface("org.freedesktop.DBus").storeResultsTo(names);
        int count = 0;
        for (const auto& name : names) {
            if (name.empty() || name[0] != ':') continue;
            std::uint32_t pid = 0;
            try {
                daemon->callMethod("GetConnectionUnixProcessID")
                    .onInterface("org.freedesktop.DBus")
                    .withArguments(name)
                    .storeResultsTo(pid);
            } catch (const sdbus::Error&) {
                continue;
            }
            if (static_cast<pid_t>(pid) == service.process().pid()) ++count;
        }
        return count;
    };
    ASSERT_TRUE(zr::test::waitUntil([&] { return connectionsOfService() >= 2; }, 20s));
    daemon.reset();
    connection.reset();

    bus.reset();
    const auto status = service.process().wait(30s);
    ASSERT_TRUE(status.has_value()) << "kept running without its bus";
    EXPECT_EQ(*status, 1) << service.process().stderrText();
    EXPECT_THAT(service.process().stderrText(), HasSubstr("orvand: lost the D-Bus connection"));
    EXPECT_THAT(root.log(), HasSubstr("[fatal] orvand: lost the D-Bus connection"));
}

// A bus daemon that does not answer (stopped here) is reported with the bus
// library's own error: a hint about another owner of the name would send the
// operator after a process that is not there. libfaketime runs the service's
// clock thirty times faster, so the library's wait for the daemon (90 s)
// passes in seconds; without it the test waits that long.
TEST(OrvandStartup, ABusThatDoesNotAnswerIsReportedWithTheLibrarysError) {
    // The private bus replaces the shared one in this process until the end.
    zr::test::ScopedEnv sharedBus("DBUS_SYSTEM_BUS_ADDRESS",
                                  zr::test::sharedTestBus().address().c_str());
    zr::test::TestBus bus;
    SimRoot root;
    std::map<std::string, std::string> env;
    std::chrono::milliseconds bound = 240s;
    const std::string faketime =
        zr::test::underEmulation() ? std::string() : zr::test::faketimeLibrary();
    if (!faketime.empty()) {
        std::string asan = "verify_asan_link_order=0";
        if (const char* old = std::getenv("ASAN_OPTIONS")) asan = std::string(old) + ":" + asan;
        env = {{"LD_PRELOAD", faketime}, {"FAKETIME", "+0 x30"}, {"ASAN_OPTIONS", asan}};
        bound = 60s;
    }

    ASSERT_EQ(::kill(bus.pid(), SIGSTOP), 0);
    Orvand service(root, {}, "orvand", bus.address(), env);
    const auto status = service.process().wait(bound);
    ::kill(bus.pid(), SIGCONT);

    ASSERT_TRUE(status.has_value()) << "still waiting for the bus";
    EXPECT_EQ(*status, 1);
    const auto err = lines(service.process().stderrText());
    ASSERT_EQ(err.size(), 1u) << service.process().stderrText();
    EXPECT_THAT(err[0], testing::MatchesRegex("orvand: cannot connect to the system bus: "
                                              "\\[[A-Za-z.]+\\] Failed to flush bus on opening "
                                              "\\(.+\\)"));
    EXPECT_THAT(err[0], testing::Not(HasSubstr("running?")));
    EXPECT_EQ(root.log(), "") << "nothing is logged before the bus is reached";
}

}  // namespace
}  // namespace orv

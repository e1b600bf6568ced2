// The four power readers run end to end on the simulated board: their values
// against the service's for the same channel, scene and calibration, the
// low-power rule, the frequency conversion and limits, their command-line and
// capture failures, capture dumps that are no regular file or on a full log
// folder, the bus name they share with orvand, and what they (and fendro) say
// about a damaged calibration file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "Paths.hpp"
#include "ToolsFixture.hpp"
#include "support/FullPartition.hpp"

namespace tools_test {
namespace {

using testing::HasSubstr;

// Temperature 0.920625 at 25 deg C; forward 2 + 0.001 f, reflected 0.5 +
// 0.002 f (f in MHz); gain DAC count 100 + f.
constexpr const char* kCalibration =
    R"({"BRISOL":[0.78,0.0047,3.7e-05,0.0,0.0],"Cal_Date":"2024-05-01",)"
    R"("Expander_Board":false,"Model":"ZR20","NEMBRA":[2.0,0.001,0,0,0,0,0,0,0],)"
    R"("Serial":"ZR20-4711","TOVRIN":[0.5,0.002,0,0,0,0,0,0,0],)"
    R"("VGAIN":[100.0,1.0,0,0,0,0,0,0,0]})";
constexpr double kTemperatureFactor = 0.920625;

double number(const std::string& line) {
    char* end = nullptr;
    const double v = std::strtod(line.c_str(), &end);
    EXPECT_TRUE(!line.empty() && *end == '\0') << "not a number: \"" << line << "\"";
    return v;
}

// Six significant digits are printed.
void expectClose(double printed, double expected) {
    EXPECT_NEAR(printed, expected, std::abs(expected) * 2e-5) << "expected " << expected;
}

class Readers : public testing::Test {
protected:
    Readers() { board.calibration(kCalibration); }

    // The one value a reader prints, after checking that it succeeded.
    double reading(const std::string& program, const std::string& frequency) {
        const Outcome r = run(board, program, {frequency});
        EXPECT_EQ(r.status, 0) << program << " " << frequency << ":\n" << r.err;
        const auto out = lines(r.out);
        EXPECT_EQ(out.size(), 1u) << r.out;
        return out.empty() ? 0.0 : number(out.front());
    }

    // The first lines printed by dastrel, which never ends by itself.
    std::vector<std::string> endlessLines(const std::string& frequency, std::size_t count) {
        // Captures as long as on the board keep the output small.
        board.rfSettings({{"capture_time_us", 10960}});
        auto process = start(board, "dastrel", {frequency}, "dastrel");
        const bool enough = zr::test::waitUntil(
            [&] { return lines(process->stdoutText()).size() >= count + 1; }, 60s);
        EXPECT_TRUE(enough) << process->stderrText();
        EXPECT_TRUE(process->running()) << process->stderrText();
        process->terminate(SIGTERM);
        EXPECT_EQ(process->wait(30s), 128 + SIGTERM);
        expectNoSanitizerReport("dastrel", process->stderrText());
        auto out = lines(process->stdoutText());
        // The last line may have been cut by the signal.
        out.resize(count);
        return out;
    }

    Board board;
};

TEST_F(Readers, EachModePrintsWhatTheServiceMeasuresOnTheSameChannel) {
    board.scene({carrier(433e6, 1000.0, 250.0)});
    board.settingsWithChannel1(433000000u);

    double forward = 0.0;
    double reflected = 0.0;
    {
        auto service = start(board, "orvand", {}, "orvand");
        DataClient client;
        const auto record = client.waitReading(1, 60s);
        ASSERT_TRUE(record.has_value()) << service->stderrText();
        forward = record->get<1>();
        reflected = record->get<2>();
        service->terminate(SIGKILL);
        service->wait(30s);
    }
    ASSERT_TRUE(waitBusNameFree(30s));
    ASSERT_GT(reflected, 0.01);

    expectClose(reading("mirvok", "433000000"), forward);
    expectClose(reading("kelprin", "433000000"), reflected);
    // The raw reading carries neither the temperature nor the calibration.
    expectClose(reading("pentaru", "433000000") * kTemperatureFactor * 2.433, forward);
    for (const auto& line : endlessLines("433000000", 3)) expectClose(number(line), forward);
}

TEST_F(Readers, OnlyKelprinKeepsAReadingUnderTheLowPowerLimit) {
    // Forward about 0.0046 after calibration, reflected well above it.
    board.calibration(R"({"BRISOL":[0.78,0.0047,3.7e-05,0,0],"NEMBRA":[1,0,0,0,0,0,0,0,0],)"
                      R"("TOVRIN":[1,0,0,0,0,0,0,0,0],"VGAIN":[100,0,0,0,0,0,0,0,0]})");
    board.scene({carrier(433e6, 30.0, 300.0)});

    EXPECT_EQ(reading("mirvok", "433000000"), 0.0);
    EXPECT_EQ(endlessLines("433000000", 2), (std::vector<std::string>{"0", "0"}));
    const double reflected = reading("kelprin", "433000000");
    EXPECT_GT(reflected, 0.3);
    EXPECT_LT(reflected, 0.6);
}

struct FrequencyCase {
    const char* argument;
    const char* measuredAt;  // the frequency the reading must equal
    const char* gainCount;   // DAC count of the gain polynomial there
};

class ReaderFrequency : public Readers, public testing::WithParamInterface<FrequencyCase> {};

TEST_P(ReaderFrequency, IsConvertedAndHeldToTheChannelRange) {
    // A different level at each frequency tells them apart.
    board.scene({carrier(100e6, 400.0, 0.0), carrier(433e6, 1000.0, 0.0),
                 carrier(1000e6, 700.0, 0.0)});
    const double expected = reading("mirvok", GetParam().measuredAt);
    ASSERT_GT(expected, 0.0);

    const double value = reading("mirvok", GetParam().argument);
    EXPECT_EQ(value, expected);
    EXPECT_EQ(board.gainDac(), GetParam().gainCount);
}

INSTANTIATE_TEST_SUITE_P(
    , ReaderFrequency,
    testing::Values(FrequencyCase{"433000000", "433000000", "533"},
                    FrequencyCase{"433000000Hz", "433000000", "533"},
                    FrequencyCase{" +433000000", "433000000", "533"},
                    FrequencyCase{"50000000", "100000000", "200"},
                    FrequencyCase{"-1", "1000000000", "1100"},
                    FrequencyCase{"2000000000", "1000000000", "1100"}));

TEST_F(Readers, WithoutAFrequencyOnlyTheUsageIsPrinted) {
    for (const char* program : {"kelprin", "dastrel", "mirvok", "pentaru"}) {
        const Outcome r = run(board, program, {});
        EXPECT_EQ(r.status, 2) << program;
        EXPECT_EQ(r.err, "Must provide a frequency.\n") << program;
        EXPECT_EQ(r.out, "") << program;
    }
    // The synthesizer was never opened (it creates the board's sysfs files).
    EXPECT_EQ(board.gainDac(), std::nullopt);
}

TEST_F(Readers, AFrequencyThatIsNoNumberEndsWithoutAReading) {
    struct Case {
        const char* argument;
        const char* message;
    };
    for (const Case& c : {Case{"abc", "is not a number"}, Case{"", "is not a number"},
                          Case{"99999999999", "is out of range"}}) {
        for (const char* program : {"kelprin", "dastrel", "mirvok", "pentaru"}) {
            const Outcome r = run(board, program, {c.argument});
            EXPECT_EQ(r.status, 2) << program << " \"" << c.argument << "\"";
            EXPECT_THAT(r.err, HasSubstr(c.message)) << program;
            EXPECT_EQ(r.out, "") << program;
        }
    }
}

TEST_F(Readers, AFailedCaptureIsReportedNotPrinted) {
    board.scene({carrier(433e6, 1000.0, 250.0)});
    board.rfSettings({{"capture_time_us", 0}, {"capture_fault", "open"}});
    for (const char* program : {"kelprin", "mirvok", "pentaru", "dastrel"}) {
        const Outcome r = run(board, program, {"433000000"});
        EXPECT_EQ(r.status, 1) << program;
        EXPECT_THAT(r.err, HasSubstr("capture")) << program;
        EXPECT_EQ(r.out, "") << program;
    }
}

// A FIFO at a dump path holds up no reading: one at i_log.txt that nobody
// reads (the open would wait for a reader) and one at the end of the link
// q_log.txt with a reader that reads nothing. The reader ends with the
// reading it gives with regular dumps, and the FIFOs stay as they are and
// get nothing.
TEST_F(Readers, FifosAtTheDumpPathsHoldUpNoReading) {
    board.scene({carrier(433.92e6, 1000.0, 250.0)});
    const double expected = reading("mirvok", "433920000");
    ASSERT_GT(expected, 0.0);

    const std::string iDump = board.at(zr::paths::kILogFile);
    const std::string qDump = board.at(zr::paths::kQLogFile);
    const std::string qFifo = board.at("/data/var/quorv/q_fifo");
    ASSERT_EQ(std::remove(iDump.c_str()), 0);
    ASSERT_EQ(std::remove(qDump.c_str()), 0);
    ASSERT_EQ(::mkfifo(iDump.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(qFifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(qFifo.c_str(), qDump.c_str()), 0);
    const int reader = ::open(qFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    const Outcome r = run(board, "mirvok", {"433920000"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    EXPECT_EQ(number(out.front()), expected);

    for (const auto& fifo : {iDump, qFifo}) {
        struct stat st {};
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << fifo;
    }
    EXPECT_TRUE(zr::test::isSymlink(qDump));
    char byte;
    EXPECT_EQ(::read(reader, &byte, 1), 0);  // no writer came, nothing written
    ::close(reader);
}

// A full log folder (a tmpfs of the test's own, in a mount namespace of its
// own, with no room left) costs no reading: the reader ends with the reading
// it gives with room, and its dumps are left empty, never as the NUL bytes
// of the length set before the write.
TEST_F(Readers, AFullLogFolderLeavesEmptyDumps) {
    board.scene({carrier(433.92e6, 1000.0, 250.0)});
    const double expected = reading("mirvok", "433920000");
    ASSERT_GT(expected, 0.0);

    zr::test::FullPartition full(board.at("/data/var/quorv/log"));
    if (!full.made()) GTEST_SKIP() << full.whyNot();
    const Outcome r = run(board, "mirvok", {"433920000"}, {}, full.enter());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    EXPECT_EQ(number(out.front()), expected);
    for (const char* dump : {zr::paths::kILogFile, zr::paths::kQLogFile})
        EXPECT_EQ(zr::test::leftover(zr::test::readFile(full.inside(board.at(dump)))), "") << dump;
}

TEST_F(Readers, WithoutASystemBusNothingIsMeasured) {
    board.scene({carrier(433e6, 1000.0, 250.0)});
    const Outcome r = run(board, "mirvok", {"433000000"},
                          {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + board.at("/no-bus")}});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("cannot connect to the system bus"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(board.gainDac(), std::nullopt);
}

// Each member that cannot be used is reported on a line of its own; the
// program goes on with that member's default.
TEST_F(Readers, EachUnusableCalibrationMemberIsReportedOnALineOfItsOwn) {
    board.calibration(R"({"BRISOL":[true,0.0047,3.7e-05,0.0,0.0],"Cal_Date":"2024-05-01",)"
                      R"("Expander_Board":"yes","Model":5,"NEMBRA":[2.0,0.001,0,0,0,0,0,0,0],)"
                      R"("Serial":"ZR20-4711","TOVRIN":[0.5,0.002,0,0,0,0,0,0,0],"VGAIN":"x"})");
    const std::string error = "[json.exception.type_error.302] type must be ";
    const std::string expected = error + "string, but is number\n" +   // Model
                                 error + "boolean, but is string\n" +  // Expander_Board
                                 error + "array, but is string\n" +    // VGAIN
                                 error + "number, but is boolean\n";   // BRISOL
    struct Case {
        const char* program;
        const char* argument;
    };
    for (const Case& c : {Case{"kelprin", "433000000"}, Case{"mirvok", "433000000"},
                          Case{"pentaru", "433000000"}, Case{"fendro", "1234"}}) {
        const Outcome r = run(board, c.program, {c.argument});
        EXPECT_EQ(r.status, 0) << c.program;
        EXPECT_EQ(r.err, expected) << c.program;
    }
}

TEST_F(Readers, AReaderAndTheServiceNeverRunTogether) {
    board.scene({carrier(433e6, 1000.0, 250.0)});
    board.settingsWithChannel1(433000000u);
    {
        auto service = start(board, "orvand", {}, "orvand");
        DataClient client;
        ASSERT_TRUE(client.waitReading(1, 60s).has_value()) << service->stderrText();

        const Outcome r = run(board, "mirvok", {"433000000"});
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("cannot own the bus name com.quorv.Sensor.zr20 (is orvand or "
                                     "another power reader running?)"));
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(service->running());
        service->terminate(SIGKILL);
        service->wait(30s);
    }
    ASSERT_TRUE(waitBusNameFree(30s));

    board.rfSettings({{"capture_time_us", 10960}});
    auto reader = start(board, "dastrel", {"433000000"}, "dastrel-holder");
    ASSERT_TRUE(zr::test::waitUntil([&] { return !reader->stdoutText().empty(); }, 60s))
        << reader->stderrText();
    auto service = start(board, "orvand", {}, "orvand-refused");
    const auto status = service->wait(60s);
    ASSERT_TRUE(status.has_value()) << "orvand started beside a power reader";
    EXPECT_NE(*status, 0);
    EXPECT_THAT(service->stderrText(),
                HasSubstr("cannot own the bus name com.quorv.Sensor.zr20 (is another orvand or a "
                          "power reader running?)"));
    EXPECT_TRUE(reader->running());
    reader->terminate(SIGTERM);
    reader->wait(30s);
}

}  // namespace
}  // namespace tools_test

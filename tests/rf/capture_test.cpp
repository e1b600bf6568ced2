#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "FileUtil.hpp"
#include "Paths.hpp"
#include "SimBoardFixture.hpp"
#include "config/CalDataMultiChannel.hpp"
#include "rf/MultiChannelDevice.hpp"
#include "rf/SignalPower.hpp"

using zr::test::readFile;

namespace {

constexpr std::uint32_t kChannel = 868000000u;

// Splits one dump on commas; std::stod ignores the trailing newline of the last field and throws
// on any field that is not a number.
std::vector<double> dumpValues(const std::string& text) {
    std::vector<double> v;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) v.push_back(std::stod(item));
    return v;
}

}  // namespace

class CaptureTest : public SimBoardTest {
protected:
    void SetUp() override {
        SimBoardTest::SetUp();
        scene({carrier(kChannel, 1000.0, 250.0)});
        zr::file::makeDirectories(sim("/data/var/quorv/log"));
        device.SetFrequency(kChannel);
        device.SetFilter(BandPass25Taps);
    }
    CalDataMultiChannel cal;
    // Declared after cal, whose address it keeps.
    MultiChannelDevice device{&cal};
};

TEST_F(CaptureTest, RecordLayoutReachesTheDumpsAsSignedFourteenBitValues) {
    const double p = device.ReadForwardPower();
    EXPECT_NEAR(p, 5.51, 0.03);  // the +fs/4 tone of amplitude 1000

    const std::string i = readFile(sim(zr::paths::kILogFile));
    const std::string q = readFile(sim(zr::paths::kQLogFile));
    for (const auto* text : {&i, &q}) {
        // 2191 commas and one trailing newline mean a single line of 2192 fields.
        EXPECT_EQ(std::count(text->begin(), text->end(), ','), 2191);
        EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 1);
        EXPECT_EQ(text->back(), '\n');
        EXPECT_EQ(dumpValues(*text).size(), kCapturePairs);
    }
    // I = 1000 cos, Q = 1000 sin at a quarter of the sample rate; the junk in
    // the two low bits of each word is gone.
    EXPECT_EQ(i.rfind("1000.000000,0.000000,-1000.000000,0.000000,", 0), 0u);
    EXPECT_EQ(q.rfind("0.000000,1000.000000,0.000000,-1000.000000,", 0), 0u);
}

TEST_F(CaptureTest, LevelsClipAtTheConvertersRange) {
    scene({carrier(kChannel, 20000.0, 0.0)});
    device.ReadForwardPower();
    const auto i = dumpValues(readFile(sim(zr::paths::kILogFile)));
    EXPECT_EQ(*std::max_element(i.begin(), i.end()), 8191.0);
    EXPECT_EQ(*std::min_element(i.begin(), i.end()), -8192.0);
}

TEST_F(CaptureTest, ShortReadsAreCompletedToTheWholeRecord) {
    const double whole = device.ReadForwardPower();
    // Chunks down to one byte force many partial reads; the power must come out identical, not
    // merely close.
    for (int chunk : {4096, 1000, 3, 1}) {
        SCOPED_TRACE(chunk);
        settings({{"capture_time_us", 0}, {"read_chunk_bytes", chunk}});
        EXPECT_EQ(device.ReadForwardPower(), whole);
    }
}

TEST_F(CaptureTest, FailedCaptureGivesNaNAndLeavesTheLastDumps) {
    ASSERT_GT(device.ReadForwardPower(), 1.0);
    const std::string lastDump = readFile(sim(zr::paths::kILogFile));
    struct Case {
        const char* fault;
        int afterBytes;
    };
    // Zero fails at the first byte, 4096 mid-record and 8767 one byte short of the 8768-byte read
    // named in the log message of the next test.
    const Case cases[] = {{"open", 0},
                          {"read_error", 0},
                          {"read_error", 4096},
                          {"end_of_data", 0},
                          {"end_of_data", 8767}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        SCOPED_TRACE(c.afterBytes);
        settings({{"capture_time_us", 0},
                  {"capture_fault", c.fault},
                  {"fault_after_bytes", c.afterBytes},
                  {"read_chunk_bytes", 1000}});
        scene({});  // whatever got through would now read as zero
        EXPECT_TRUE(std::isnan(device.ReadForwardPower()));
        EXPECT_TRUE(std::isnan(device.ReadReflectedPower()));
        // A failed capture leaves the dump from the last good read in place.
        EXPECT_EQ(readFile(sim(zr::paths::kILogFile)), lastDump);
        scene({carrier(kChannel, 1000.0, 250.0)});
    }
    settings({{"capture_time_us", 0}});
    EXPECT_NEAR(device.ReadForwardPower(), 5.51, 0.03);
}

TEST_F(CaptureTest, AFailingDeviceIsLoggedOncePerEpisode) {
    settings({{"capture_time_us", 0}, {"capture_fault", "open"}});
    for (int k = 0; k < 5; ++k) EXPECT_TRUE(std::isnan(device.ReadForwardPower()));
    EXPECT_EQ(log_.count("error: CaptureIq: cannot open /dev/ltc1407a"), 1);
    // A different fault while the first episode is still open is logged with its own message.
    settings({{"capture_time_us", 0}, {"capture_fault", "end_of_data"}, {"fault_after_bytes", 8}});
    EXPECT_TRUE(std::isnan(device.ReadForwardPower()));
    EXPECT_EQ(log_.count("error: CaptureIq: read of /dev/ltc1407a ended after 8 of 8768 bytes"), 1);
    settings({{"capture_time_us", 0}});
    EXPECT_GT(device.ReadForwardPower(), 1.0);
    EXPECT_EQ(log_.count("info: CaptureIq: capture device delivers again"), 1);
}

TEST_F(CaptureTest, UnwritableDumpIsSkippedAndTheReadingGoesOn) {
    std::remove(sim(zr::paths::kILogFile).c_str());
    // A directory at the dump's path makes opening it as a file fail.
    ASSERT_EQ(::mkdir(sim(zr::paths::kILogFile).c_str(), 0755), 0);
    EXPECT_NEAR(device.ReadForwardPower(), 5.51, 0.03);
    EXPECT_NE(log_.text().find("error: "), std::string::npos);
    // The other dump is still written.
    EXPECT_EQ(dumpValues(readFile(sim(zr::paths::kQLogFile))).size(), kCapturePairs);
}

TEST_F(CaptureTest, NoFilterSelectedGivesNaN) {
    // A default Receiver, with no filter set here, must yield NaN from CaptureIq.
    Receiver receiver;
    EXPECT_TRUE(std::isnan(receiver.CaptureIq()));
}

// The dump files: text identical to printf's "%f", and failures reported.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "rf/CaptureDump.hpp"
#include "rf/SignalPower.hpp"
#include "support/LogCapture.hpp"
#include "support/TestSupport.hpp"

namespace {

std::string printfFixed(double v) {
    char buf[kMaxFormattedDouble];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

std::string fastFixed(double v) {
    char buf[kMaxFormattedDouble];
    return std::string(buf, FormatFixed6(v, buf));
}

TEST(CaptureDump, FormatsEveryAdcValueLikePrintf) {
    for (int v = -8192; v <= 8191; ++v) ASSERT_EQ(fastFixed(v), printfFixed(v)) << v;
}

TEST(CaptureDump, FormatsOtherValuesLikePrintf) {
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {0.0,
                             -0.0,
                             0.5,
                             -0.5,
                             123.456,
                             1e-7,
                             5e-7,
                             -5e-7,
                             2.5e-7,
                             0.0000015,
                             99999.9999995,
                             4294967295.0,
                             -4294967295.0,
                             4294967296.0,
                             -4294967296.0,
                             1e20,
                             -1e300,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min(),
                             inf,
                             -inf,
                             std::nan(""),
                             -std::nan("")};
    for (double v : values) EXPECT_EQ(fastFixed(v), printfFixed(v)) << printfFixed(v);
}

TEST(CaptureDump, FileIsOneLineOfAllSamples) {
    zr::test::TempDir dir;
    std::mt19937 gen(3);
    std::uniform_int_distribution<int> adc(-8192, 8191);
    std::vector<double> values(kCapturePairs);
    for (double& v : values) v = adc(gen);
    values[5] = 0.25;  // a non-integer goes the general way
    values[6] = -0.0;

    std::string want;
    for (std::size_t k = 0; k < values.size(); ++k) want += (k ? "," : "") + printfFixed(values[k]);
    want += "\n";

    const std::string path = dir / "i_log.txt";
    zr::test::writeFile(path, std::string(100000, 'x'));  // truncated, not appended to
    ASSERT_TRUE(WriteCaptureDump(path, values.data(), values.size()));
    const std::string got = zr::test::readFile(path);
    EXPECT_EQ(got, want);
    EXPECT_EQ(std::count(got.begin(), got.end(), ','), 2191);
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1);
}

TEST(CaptureDump, IntegerSamplesGiveTheTextOfTheirDoubles) {
    // Every 16-bit value, the converter's 14 bits and beyond, in one line.
    std::vector<std::int16_t> samples;
    for (int v = -32768; v <= 32767; ++v) samples.push_back(static_cast<std::int16_t>(v));
    std::string want;
    for (std::size_t k = 0; k < samples.size(); ++k)
        want += (k ? "," : "") + printfFixed(samples[k]);
    want += "\n";

    zr::test::TempDir dir;
    const std::string path = dir / "q_log.txt";
    zr::test::writeFile(path, std::string(want.size() + 5000, 'x'));  // cut, not left over
    ASSERT_TRUE(WriteCaptureDump(path, samples.data(), samples.size()));
    EXPECT_EQ(zr::test::readFile(path), want);

    // A shorter dump over it leaves nothing of the old text.
    const std::int16_t few[3] = {-8192, 0, 8191};
    ASSERT_TRUE(WriteCaptureDump(path, few, 3));
    EXPECT_EQ(zr::test::readFile(path), "-8192.000000,0.000000,8191.000000\n");
}

TEST(CaptureDump, UnwritableFileIsReportedOncePerEpisode) {
    zr::test::TempDir dir;
    const std::string missing = dir / "no-such-dir/q_log.txt";
    const double values[3] = {1, 2, 3};
    zr::test::LogCapture log;

    EXPECT_FALSE(WriteCaptureDump(missing, values, 3));
    EXPECT_FALSE(WriteCaptureDump(missing, values, 3));
    EXPECT_EQ(log.count(missing), 1) << log.text();
    EXPECT_NE(log.text().find("No such file or directory"), std::string::npos);

    // Once the directory exists the dump is written, and a new failure is
    // reported again.
    zr::test::writeFile(missing, "");
    EXPECT_TRUE(WriteCaptureDump(missing, values, 3));
    EXPECT_EQ(zr::test::readFile(missing), "1.000000,2.000000,3.000000\n");
    std::remove(missing.c_str());
    std::remove((dir / "no-such-dir").c_str());
    EXPECT_FALSE(WriteCaptureDump(missing, values, 3));
    EXPECT_EQ(log.count(missing), 2) << log.text();
}

TEST(CaptureDump, FullDeviceFailsTheWrite) {
    const double values[3] = {1, 2, 3};
    if (std::FILE* f = std::fopen("/dev/full", "w"))
        std::fclose(f);
    else
        GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(WriteCaptureDump("/dev/full", values, 3));
}

}  // namespace

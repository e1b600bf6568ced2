/*
 * Checks the front-end device against a simulated board whose files the tests read and write. It
 * covers the polynomial evaluator's float/double mix, the gain DAC count set from the VGAIN
 * calibration at each channel frequency, the DAC voltage scale, temperature reading, path-switch
 * text, 32-bit truncation and conversion errors from unreadable files. FrontEndTest builds on
 * SimBoardTest, whose sim() maps board paths into the simulated tree. Each test constructs its own
 * MultiChannelDevice over the fixture's calibration set.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cmath>
#include <stdexcept>

#include "Paths.hpp"
#include "SimBoardFixture.hpp"
#include "config/CalDataMultiChannel.hpp"
#include "rf/MultiChannelDevice.hpp"

using zr::test::readFile;
using zr::test::writeFile;

// With degree 0 only c[0] is read, and x never affects the result, not even NaN or 1e30.
TEST(EvaluatePolynomial, DegreeZeroReadsOneCoefficientWhateverX) {
    const double c[1] = {3.25};
    for (double x : {0.0, -7.5, 1e30, std::nan("")})
        EXPECT_EQ(IDevice::EvaluatePolynomial(c, 0, x), 3.25);
}

// Each power of x is formed in float and each term added in double. The quadratic checks plain
// arithmetic: 1 + 0.5*3 + 2*9 = 20.5.
TEST(EvaluatePolynomial, PowersInSinglePrecisionSumInDouble) {
    // x^1 of 0.1 is the float nearest to 0.1, not 0.1 itself.
    const double linear[2] = {0.0, 1.0};
    EXPECT_EQ(IDevice::EvaluatePolynomial(linear, 1, 0.1), static_cast<double>(0.1f));
    EXPECT_NE(IDevice::EvaluatePolynomial(linear, 1, 0.1), 0.1);
    // 1000^4 = 1e12 is not a float: the power carries the float's rounding.
    const double quartic[5] = {0, 0, 0, 0, 1.0};
    EXPECT_EQ(IDevice::EvaluatePolynomial(quartic, 4, 1000.0), 999999995904.0);
    // The sum keeps what a float sum would lose.
    const double tiny[2] = {1e-10, 1.0};
    EXPECT_EQ(IDevice::EvaluatePolynomial(tiny, 1, 1.0), 1.0 + 1e-10);
    const double quadratic[3] = {1.0, 0.5, 2.0};
    EXPECT_EQ(IDevice::EvaluatePolynomial(quadratic, 2, 3.0), 20.5);
}

class FrontEndTest : public SimBoardTest {
protected:
    // Reads the simulated gain DAC file back as text, exactly as the device wrote it.
    std::string dac() { return readFile(sim(zr::paths::kGainDac)); }
    CalDataMultiChannel cal;
};

TEST_F(FrontEndTest, GainDacCountFromThePolynomialAtTheChannelFrequency) {
    struct Case {
        std::vector<double> vgain;
        std::uint32_t channel;
        const char* count;
    };
    const Case cases[] = {
        {{-3.7}, 868000000u, "0"},
        {{70000.9}, 868000000u, "4464"},  // 70,000 cut to 16 bits
        // Evaluated at the channel's own 50 MHz, not at the clamped LO.
        {{0.0, 1000.0}, 50000000u, "50000"},
        {{0.0, 1.0}, 868000000u, "868"},
    };
    MultiChannelDevice device(&cal);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        cal.VGAIN = c.vgain;  // shorter than 9: missing coefficients count as 0
        device.SetFrequency(c.channel);
        EXPECT_EQ(dac(), c.count);
        // The count read back from the file matches the one written.
        EXPECT_EQ(device.GetVgaCounts(), std::stoi(c.count));
    }
}

// Volts map to counts at 4096 per 2.5 V, so 1.25 V gives 2048, and the count is returned as
// written.
TEST_F(FrontEndTest, GainDacVoltageAndCounts) {
    MultiChannelDevice device(&cal);
    EXPECT_EQ(device.SetVgaVoltage(1.25), 2048.0);
    EXPECT_EQ(dac(), "2048");
    EXPECT_EQ(device.SetVgaVoltage(2.5), 4096.0);  // no limit at full scale
    EXPECT_EQ(dac(), "4096");
    EXPECT_EQ(device.SetVgaCounts(1234), 1234);
    EXPECT_EQ(dac(), "1234");
}

TEST_F(FrontEndTest, TemperatureFromRawAndScale) {
    MultiChannelDevice device(&cal);
    writeFile(sim(zr::paths::kTemperatureRaw), "1000\n");
    writeFile(sim(zr::paths::kTemperatureScale), "0.5\n");
    // The result equals the float nearest 12.16, so the conversion runs in single precision.
    EXPECT_DOUBLE_EQ(device.GetTemperature(), static_cast<double>(12.16f));
    // The board's default files give 25 deg C.
    SetUp();
    std::remove(sim(zr::paths::kTemperatureRaw).c_str());
    std::remove(sim(zr::paths::kTemperatureScale).c_str());
    MultiChannelDevice fresh(&cal);
    EXPECT_NEAR(fresh.GetTemperature(), 25.0, 1e-4);
}

// An empty file fails the integer conversion with invalid_argument, and a 14-digit value overflows
// with out_of_range. A directory in place of the DAC file also ends in invalid_argument.
TEST_F(FrontEndTest, UnreadableSysfsFilesRaiseConversionErrors) {
    MultiChannelDevice device(&cal);
    writeFile(sim(zr::paths::kTemperatureRaw), "");
    EXPECT_THROW(device.GetTemperature(), std::invalid_argument);
    writeFile(sim(zr::paths::kTemperatureRaw), "99999999999999");
    EXPECT_THROW(device.GetTemperature(), std::out_of_range);
    std::remove(sim(zr::paths::kGainDac).c_str());
    ASSERT_EQ(::mkdir(sim(zr::paths::kGainDac).c_str(), 0755), 0);  // cannot be written or read
    EXPECT_THROW(device.GetVgaCounts(), std::invalid_argument);
}

// The switch file holds the path name with no newline. Only the first line is read back, so text
// after it is ignored.
TEST_F(FrontEndTest, PathSwitchWritesWithoutLineBreakAndReadsTheFirstLine) {
    MultiChannelDevice device(&cal);
    EXPECT_EQ(device.SelectReflected(), "rfl");
    EXPECT_EQ(readFile(sim(zr::paths::kChannelSwitch)), "rfl");
    EXPECT_EQ(device.SelectForward(), "fwd");
    EXPECT_EQ(readFile(sim(zr::paths::kChannelSwitch)), "fwd");
    writeFile(sim(zr::paths::kChannelSwitch), "rfl\nnoise");
    EXPECT_EQ(device.GetSwitchPosition(), "rfl");
}

// Negative and NaN inputs give 0, and fractions are dropped. Values of 2^32 or more wrap, so
// 4294967301.5 gives 5.
TEST(TruncateToUint32, NegativeNaNAndWrap) {
    EXPECT_EQ(TruncateToUint32(-3.7), 0u);
    EXPECT_EQ(TruncateToUint32(NAN), 0u);
    EXPECT_EQ(TruncateToUint32(70000.9), 70000u);
    EXPECT_EQ(TruncateToUint32(4294967296.0 + 5.5), 5u);
}

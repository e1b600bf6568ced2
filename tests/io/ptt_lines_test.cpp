/*
 * Tests PttLines against a simulated GPIO chip created below a temporary root that ZR_SIM_ROOT
 * points to. A PttLines claims the chip's lines as active-low inputs, so a pin at level 0 reads 1.
 * It warns when the line count differs from the chip's, throws when the chip has fewer lines than
 * requested, returns -1 on a failed read or an index past the lines, and releases every line when
 * destroyed.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

#include "Paths.hpp"
#include "hw/Gpio.hpp"
#include "hw/SimBoard.hpp"
#include "io/PttLines.hpp"
#include "support/LogCapture.hpp"
#include "support/TestSupport.hpp"

using zr::test::LogCapture;

namespace {

class PttLinesTest : public ::testing::Test {
protected:
    zr::test::TempDir root;
    // Members initialise in declaration order, so root must stay above env, which reads root's
    // path while it is constructed.
    zr::test::ScopedEnv env{"ZR_SIM_ROOT", root.path().c_str()};
    const std::string chip = zr::paths::kPttGpioChip;
};

TEST_F(PttLinesTest, ActiveLowLinesFollowTheirPins) {
    zr::hw::sim::createGpioChip(chip, 16);
    zr::hw::sim::setGpioLevel(chip, 0, 0);
    zr::hw::sim::setGpioLevel(chip, 15, 1);
    LogCapture log;
    PttLines ptt(chip, 16);
    EXPECT_EQ(log.count("Requested number"), 0);
    EXPECT_EQ(zr::hw::sim::gpioRequest(chip, 7), "input active-low davidad");
    EXPECT_EQ(log.count("debug: Gpio line: line7, consumer: davidad"), 2);

    EXPECT_EQ(ptt.GetValue(0), 1) << "pin pulled low reads 1";
    EXPECT_EQ(ptt.GetValue(15), 0);
    EXPECT_EQ(ptt.GetValue(7), 0) << "an untouched pin rests high";

    // Pin levels changed after construction show up on the next GetValue, so values are read on
    // each call rather than cached.
    zr::hw::sim::setGpioLevel(chip, 7, 0);
    EXPECT_EQ(ptt.GetValue(7), 1);
    zr::hw::sim::setGpioLevel(chip, 0, 1);
    EXPECT_EQ(ptt.GetValue(0), 0);
}

TEST_F(PttLinesTest, LineCountAgainstTheChip) {
    {
        zr::hw::sim::createGpioChip(chip, 20);
        LogCapture log;
        PttLines ptt(chip, 16);
        EXPECT_EQ(log.count("warning: PttLines(): Requested number of PTT lines != available "
                            "number of PTT lines"),
                  1);
        EXPECT_NE(zr::hw::sim::gpioRequest(chip, 15), "");
        EXPECT_EQ(zr::hw::sim::gpioRequest(chip, 16), "") << "only the first 16 lines";
    }
    // With 8 lines present and 16 requested, the warning is still logged once before the throw,
    // and no line is left claimed.
    zr::hw::sim::createGpioChip(chip, 8);
    LogCapture log;
    try {
        PttLines ptt(chip, 16);
        FAIL() << "no error for too many lines";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "PttLines(): More gpio lines requested than present on expander chip");
    }
    EXPECT_EQ(log.count("Requested number of PTT lines"), 1);
    EXPECT_EQ(zr::hw::sim::gpioRequest(chip, 0), "");
}

TEST_F(PttLinesTest, FailedReadOrLineOutsideTheChipGivesMinusOne) {
    zr::hw::sim::createGpioChip(chip, 16);
    PttLines ptt(chip, 16);
    LogCapture log;

    // A line file with unreadable content and a removed line file are both caught as system_error
    // and logged with their own error code, and GetValue returns -1 instead of throwing.
    zr::hw::sim::replaceFile(zr::paths::resolve(chip) + "/line3", "garbage");
    EXPECT_EQ(ptt.GetValue(3), -1);
    EXPECT_EQ(log.count("error: Caught system_error with code generic:5 meaning "), 1);

    ::unlink((zr::paths::resolve(chip) + "/line4").c_str());
    EXPECT_EQ(ptt.GetValue(4), -1);
    EXPECT_EQ(log.count("error: Caught system_error with code generic:2 meaning "), 1);

    // Line numbers come from a setting (PTT select 0 gives 255).
    for (std::uint8_t index : {16, 17, 255}) EXPECT_EQ(ptt.GetValue(index), -1);
    // Indexes 16, 17 and 255 are all past the 16 lines, so each of the three logs once.
    EXPECT_EQ(log.count("error: PttLines::GetValue(): Invalid line index"), 3);
}

TEST_F(PttLinesTest, MissingChipAndReleaseAtDestruction) {
    // No chip exists yet in this test's root, so opening it fails with system_error.
    EXPECT_THROW(PttLines(chip, 16), std::system_error);

    zr::hw::sim::createGpioChip(chip, 16);
    LogCapture log;
    { PttLines ptt(chip, 16); }
    // After the scope ends, all 16 lines report an empty request, which shows the destructor
    // released each one.
    EXPECT_EQ(log.count("debug: ~PttLines()"), 1);
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(zr::hw::sim::gpioRequest(chip, i), "") << i;
}

// In an empty temporary directory, opening a chip path that is not there throws rather than
// returning an unusable handle.
TEST(LinuxGpio, MissingChipRaisesSystemError) {
    zr::test::TempDir dir;
    EXPECT_THROW(zr::hw::openLinuxGpioChip(dir / "gpiochip9"), std::system_error);
}

}  // namespace

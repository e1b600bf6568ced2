// End to end through the simulated RF board: scene -> synthesizer and
// capture devices -> power estimate -> calibrated channel reading.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>

#include "SensorFactory.hpp"
#include "SimBoardFixture.hpp"
#include "config/CalDataMultiChannel.hpp"
#include "rf/MultiChannelDevice.hpp"

namespace {

constexpr std::uint32_t kChannel = 868000000u;

// Raw power each filter reports for a reference tone, used to predict the calibrated readings.
struct Bandwidth {
    ChannelBandwidth bandwidth;
    double rawAt1000;  // raw power of a +fs/4 tone of amplitude 1000
};
const Bandwidth kBandwidths[] = {{ChannelBandwidth::bw25, 5.51},
                                 {ChannelBandwidth::bw12p5, 5.47},
                                 {ChannelBandwidth::bw6p25, 5.46}};

// Power ratio in decibels: a ratio of 1e-6 gives -60.
double dB(double ratio) {
    return 10.0 * std::log10(ratio);
}

}  // namespace

// Uses the real MultiChannelDevice over the simulated board; cal, device and sensor are declared
// in the order they depend on each other.
class SimBoardEndToEnd : public SimBoardTest {
protected:
    // Default calibration: flat forward and reflected polynomials and the
    // temperature polynomial at the board's 25 deg C: 0.920625.
    CalDataMultiChannel cal;
    boost::shared_ptr<MultiChannelDevice> device = boost::make_shared<MultiChannelDevice>(&cal);
    TestSensor<> sensor{device, &cal};
};

// Power goes with amplitude squared. The 2000 forward carrier gives four times the 1000 reference
// and the 500 reflected one a sixteenth of forward, so forward is predicted as 0.920625 *
// rawAt1000 * 4 for each filter, within 0.5%.
TEST_F(SimBoardEndToEnd, CarrierOnTheChannelGivesTheCalibratedPowersAndVswr) {
    scene({carrier(kChannel, 2000.0, 500.0)});
    for (const auto& b : kBandwidths) {
        SCOPED_TRACE(static_cast<int>(b.bandwidth));
        sensor->SelectFilter(b.bandwidth);
        sensor->MeasureChannel(kChannel);
        const double forward = 0.920625 * b.rawAt1000 * 4.0;
        EXPECT_NEAR(sensor->getForwardPower(), forward, forward * 0.005);
        EXPECT_NEAR(sensor->getReflectedPower(), forward / 16.0, forward / 16.0 * 0.005);
        // Reflected a sixteenth of forward: |gamma| = 1/4, VSWR 5/3.
        EXPECT_NEAR(
            MultiChannelSensor::ComputeVswr(sensor->getForwardPower(), sensor->getReflectedPower()),
            5.0 / 3.0, 1e-3);
    }
}

// For each filter, a carrier 25 kHz either side of the channel must read at least 60 dB below the
// same carrier on the channel. Raw readings are compared, so no calibration enters.
TEST_F(SimBoardEndToEnd, CarrierAQuarterChannelAwayIsAtLeast60dBDown) {
    for (const auto& b : kBandwidths) {
        SCOPED_TRACE(static_cast<int>(b.bandwidth));
        sensor->SelectFilter(b.bandwidth);
        scene({carrier(kChannel, 2000.0, 0.0)});
        const double on = sensor->MeasureRawForward(kChannel);
        for (double offset : {-25000.0, 25000.0}) {
            SCOPED_TRACE(offset);
            scene({carrier(kChannel + offset, 2000.0, 0.0)});
            EXPECT_LE(dB(sensor->MeasureRawForward(kChannel) / on), -60.0);
        }
    }
}

// Accepts an image between -61 and -54 dB relative to the same carrier on the channel.
TEST_F(SimBoardEndToEnd, ImageOfTheChannelIsAbout57dBDown) {
    // LO + 50 kHz lands at -fs/4, the mirror of the channel.
    scene({carrier(kChannel, 2000.0, 0.0)});
    const double on = sensor->MeasureRawForward(kChannel);
    scene({carrier(kChannel + 100000.0, 2000.0, 0.0)});
    const double image = dB(sensor->MeasureRawForward(kChannel) / on);
    EXPECT_LT(image, -54.0);
    EXPECT_GT(image, -61.0);
}

// With no carrier the raw power is exactly 0, so both calibrated results are 0 and VSWR is 1.
TEST_F(SimBoardEndToEnd, NoCarrierGivesZeroPowerAndVswrOne) {
    scene({});
    sensor->MeasureChannel(kChannel);
    EXPECT_EQ(sensor->getForwardPower(), 0.0);
    EXPECT_EQ(sensor->getReflectedPower(), 0.0);
    EXPECT_EQ(MultiChannelSensor::ComputeVswr(0.0, 0.0), 1.0);
    EXPECT_EQ(sensor->MeasureRawForward(kChannel), 0.0);
}

// A reading with real signal comes first, so any NaN that follows can only come from the fault.
// Each fault mode is set with no capture delay and fault_after_bytes at 100.
TEST_F(SimBoardEndToEnd, CaptureFaultGivesNaNNotACrash) {
    scene({carrier(kChannel, 2000.0, 500.0)});
    sensor->MeasureChannel(kChannel);
    ASSERT_GT(sensor->getForwardPower(), 1.0);
    for (const char* fault : {"open", "read_error", "end_of_data"}) {
        SCOPED_TRACE(fault);
        settings({{"capture_time_us", 0}, {"capture_fault", fault}, {"fault_after_bytes", 100}});
        sensor->MeasureChannel(kChannel);
        // NaN passes through to both results, and ComputeVswr turns it into 1.
        EXPECT_TRUE(std::isnan(sensor->getForwardPower()));
        EXPECT_TRUE(std::isnan(sensor->getReflectedPower()));
        EXPECT_EQ(
            MultiChannelSensor::ComputeVswr(sensor->getForwardPower(), sensor->getReflectedPower()),
            1.0);
    }
}

// Tripling the amplitude multiplies the power by nine, and the change is seen without rebuilding
// the sensor.
TEST_F(SimBoardEndToEnd, SceneChangesAreSeenWhileRunning) {
    scene({carrier(kChannel, 1000.0, 0.0)});
    const double before = sensor->MeasureRawForward(kChannel);
    scene({carrier(kChannel, 3000.0, 0.0)});
    EXPECT_NEAR(sensor->MeasureRawForward(kChannel) / before, 9.0, 0.01);
    // Caught half-written: the scene in force stays.
    zr::test::writeFile(sim(zr::hw::sim::kRfSceneFile), R"({"carriers": [)");
    EXPECT_NEAR(sensor->MeasureRawForward(kChannel) / before, 9.0, 0.01);
    // Another channel of the scene is found by tuning to it.
    scene({carrier(kChannel, 3000.0, 0.0), carrier(150000000.0, 1000.0, 0.0)});
    // The 150 MHz carrier has the first amplitude, so tuning there gives a ratio of 1 against the
    // first reading.
    EXPECT_NEAR(sensor->MeasureRawForward(150000000u) / before, 1.0, 0.01);
}

// Lock never comes, so the raw capture returns 0 rather than NaN and the loop error goes to
// stdout.
TEST_F(SimBoardEndToEnd, PllThatNeverLocksGivesNoSignal) {
    scene({carrier(kChannel, 2000.0, 500.0)});
    settings({{"capture_time_us", 0}, {"lock_after_polls", -1}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(sensor->MeasureRawForward(kChannel), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "adrf6850 loop error\n1000\n");
}

// Rewriting the settings with an extra key and the same seed reproduces the first reading exactly,
// so the noise sequence restarts from the seed.
TEST_F(SimBoardEndToEnd, SeededNoiseRepeats) {
    settings({{"capture_time_us", 0}, {"noise_rms", 20.0}, {"noise_seed", 7}});
    scene({});
    const double first = sensor->MeasureRawForward(kChannel);
    EXPECT_GT(first, 0.0);
    settings({{"capture_time_us", 0}, {"noise_rms", 20.0}, {"noise_seed", 7}, {"x", 1}});
    EXPECT_EQ(sensor->MeasureRawForward(kChannel), first);
}

// With empty settings the simulated capture waits at least 10960 microseconds, which is why other
// tests set capture_time_us to 0.
TEST_F(SimBoardEndToEnd, CaptureTakesTheBoardsTimeByDefault) {
    settings(nlohmann::json::object());
    scene({});
    const auto start = std::chrono::steady_clock::now();
    sensor->MeasureRawForward(kChannel);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(10960));
}

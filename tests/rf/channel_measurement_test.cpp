/*
 * Drives the measurement sensor against a scripted front end. It checks how raw forward and
 * reflected readings become calibrated powers, how the tuned frequency is held to the channel
 * range, when low readings are zeroed, what VSWR the pure function returns, and which filter table
 * each bandwidth selects. FakeDevice returns fixed values and records the frequency, filter table
 * and switch path it is given. The fixture wires one FakeDevice and one calibration set into a
 * TestSensor. The sensor holds the calibration's address, so tests may change cal or the fake's
 * fields after construction and before measuring.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <stdexcept>

#include "SensorFactory.hpp"
#include "rf/SignalPower.hpp"

namespace {

// A front end that returns set readings and records what it was asked.
class FakeDevice : public IDevice {
public:
    // Counts every call so a test can prove that a path never asked for the temperature. With
    // temperatureFails set it throws the exception type a failed std::stoi conversion gives.
    double GetTemperature() override {
        ++temperatureReads;
        if (temperatureFails) throw std::invalid_argument("stoi");
        return temperature;
    }
    double SetVgaVoltage(double) override { return 0; }
    std::uint16_t SetVgaCounts(std::uint16_t c) override { return c; }
    int GetVgaCounts() override { return 0; }
    std::string GetSwitchPosition() override { return path; }
    std::string SelectForward() override { return path = "fwd"; }
    std::string SelectReflected() override { return path = "rfl"; }
    void SetFrequency(std::uint32_t hz) override { tunedTo = hz; }
    // Reports an LO 50 kHz above the last tuned frequency.
    double GetLoFrequency() override { return tunedTo + 50000.0; }
    double ReadForwardPower() override { return rawForward; }
    double ReadReflectedPower() override { return rawReflected; }
    // Keeps only the pointer, so tests compare it by identity with the filter tables.
    void SetFilter(const double* t) override { table = t; }

    double temperature = 25.0;
    bool temperatureFails = false;
    int temperatureReads = 0;
    double rawForward = 1.0;
    double rawReflected = 1.0;
    std::uint32_t tunedTo = 0;
    const double* table = nullptr;
    std::string path;
};

class ChannelMeasurementTest : public ::testing::Test {
protected:
    ChannelMeasurementTest() {
        // Unit calibration unless a test sets its own; short vectors on
        // purpose: missing coefficients count as 0.
        cal.BRISOL = {1.0};
        cal.NEMBRA = {1.0};
        cal.TOVRIN = {1.0};
    }
    CalDataMultiChannel cal;
    boost::shared_ptr<FakeDevice> device = boost::make_shared<FakeDevice>();
    // Declared after cal and device, so both exist when the sensor is built from them.
    TestSensor<> sensor{device, &cal};
};

}  // namespace

// The temperature polynomial at the fake's 25 degrees gives 0.78 + 0.0047*25 + 3.7e-05*625 =
// 0.920625. The frequency polynomial is 1, so forward is 0.920625*2.0, and reflected also picks up
// the 0.5 from TOVRIN.
TEST_F(ChannelMeasurementTest, TemperatureAndCalibrationPolynomialsScaleTheRawReadings) {
    cal.BRISOL = {0.78, 0.0047, 3.7e-05, 0, 0};
    cal.NEMBRA = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    cal.TOVRIN = {0.5};
    device->rawForward = 2.0;
    device->rawReflected = 0.4;
    sensor->MeasureChannel(868000000u);
    EXPECT_NEAR(sensor->getForwardPower(), 0.920625 * 2.0, 1e-12);
    EXPECT_NEAR(sensor->getReflectedPower(), 0.920625 * 0.5 * 0.4, 1e-12);
    EXPECT_EQ(device->tunedTo, 868000000u);
}

// The tuned frequency is held between 100 MHz and 1000 MHz. With NEMBRA = {0, 1} and unit raw
// readings, the calibrated forward equals the held frequency in MHz, so asking for 50 MHz gives
// 100.0.
TEST_F(ChannelMeasurementTest, FrequencyHeldToTheChannelRange) {
    cal.NEMBRA = {0.0, 1.0};  // kF = frequency in MHz
    const struct {
        std::uint32_t asked, tuned;
        double mhz;
    } cases[] = {{50000000u, 100000000u, 100.0},
                 {2000000000u, 1000000000u, 1000.0},
                 {100000000u, 100000000u, 100.0},
                 {868000000u, 868000000u, 868.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        sensor->MeasureChannel(c.asked);
        EXPECT_EQ(device->tunedTo, c.tuned);
        EXPECT_DOUBLE_EQ(sensor->getForwardPower(), c.mhz);
        // The raw path applies the same limit to the tuning but returns the reading with no
        // calibration.
        EXPECT_EQ(sensor->MeasureRawForward(c.asked), 1.0);
        EXPECT_EQ(device->tunedTo, c.tuned);
    }
    // The engine's own tuning is passed on unlimited.
    sensor->SetDeviceFrequency(50000000u);
    EXPECT_EQ(device->tunedTo, 50000000u);
}

// Forward below 0.01, negative values included, zeroes both results. Exactly 0.01 is kept, and
// noLowPowerZeroing turns the rule off.
TEST_F(ChannelMeasurementTest, LowPowerRule) {
    const struct {
        double forward;
        bool keep;
        double expectForward, expectReflected;
    } cases[] = {
        {0.009, false, 0.0, 0.0}, {0.009, true, 0.009, 5.0}, {0.01, false, 0.01, 5.0},
        {-0.5, false, 0.0, 0.0},  {1.0, false, 1.0, 5.0},
    };
    device->rawReflected = 5.0;  // larger than the forward reading: zeroed all the same
    for (const auto& c : cases) {
        SCOPED_TRACE(c.forward);
        SCOPED_TRACE(c.keep);
        sensor->noLowPowerZeroing = c.keep;
        device->rawForward = c.forward;
        sensor->MeasureChannel(868000000u);
        EXPECT_EQ(sensor->getForwardPower(), c.expectForward);
        EXPECT_EQ(sensor->getReflectedPower(), c.expectReflected);
    }
    // A failed capture is no low reading: it stays NaN.
    sensor->noLowPowerZeroing = false;
    device->rawForward = NAN;
    sensor->MeasureChannel(868000000u);
    EXPECT_TRUE(std::isnan(sensor->getForwardPower()));
    // Reflected is still stored at its raw value, so a NaN forward does not hide it.
    EXPECT_EQ(sensor->getReflectedPower(), 5.0);
}

// Gives the bare front-end reading: neither stored result changes and the temperature is never
// read.
TEST_F(ChannelMeasurementTest, RawForwardLeavesTheResultsAlone) {
    sensor->forwardPower = 7.0;
    sensor->reflectedPower = 3.0;
    device->rawForward = 0.001;
    EXPECT_EQ(sensor->MeasureRawForward(868000000u), 0.001);
    EXPECT_EQ(sensor->forwardPower, 7.0);
    EXPECT_EQ(sensor->reflectedPower, 3.0);
    EXPECT_EQ(device->temperatureReads, 0);
}

// The temperature is read before either result is written, so an exception from the front end
// leaves the previous forward and reflected values in place.
TEST_F(ChannelMeasurementTest, FrontEndErrorLeavesTheResultsUnchanged) {
    sensor->forwardPower = 7.0;
    sensor->reflectedPower = 3.0;
    device->temperatureFails = true;
    EXPECT_THROW(sensor->MeasureChannel(868000000u), std::invalid_argument);
    EXPECT_EQ(sensor->forwardPower, 7.0);
    EXPECT_EQ(sensor->reflectedPower, 3.0);
}

// For ordinary inputs gamma is the square root of reflected over forward and VSWR is
// (1+gamma)/(1-gamma), so 1/0.25 gives gamma 0.5 and VSWR 3. The table pins 99 for 1/0.99. It
// expects 1.0 for any NaN, for reflected at or above forward, for forward 0.01 and for reflected
// 0.001.
TEST(ComputeVswr, Table) {
    const struct {
        double forward, reflected, vswr;
    } cases[] = {
        {1.0, 0.25, 3.0},   {4.0, 1.0, 3.0},   {1.0, 0.99, 99.0}, {1.0, 0.0, 1.0}, {0.5, 0.5, 1.0},
        {0.01, 0.002, 1.0}, {1.0, 0.001, 1.0}, {NAN, 0.5, 1.0},   {1.0, NAN, 1.0}, {0.2, 0.5, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.forward);
        SCOPED_TRACE(c.reflected);
        EXPECT_NEAR(MultiChannelSensor::ComputeVswr(c.forward, c.reflected), c.vswr, 1e-12);
    }
}

// Construction already selects BandPass25Taps and passes it to the device. 1 selects the 12p5
// table and 2 the 6p25 table. 0, and any value outside the enum such as 7 or -1, falls back to the
// 25 table.
TEST_F(ChannelMeasurementTest, FilterChoiceByBandwidth) {
    EXPECT_EQ(sensor->getFilterTable(), BandPass25Taps);
    EXPECT_EQ(device->table, BandPass25Taps);
    const struct {
        int bandwidth;
        const double* table;
    } cases[] = {{1, BandPass12p5Taps}, {2, BandPass6p25Taps}, {0, BandPass25Taps},
                 {1, BandPass12p5Taps}, {7, BandPass25Taps},   {-1, BandPass25Taps}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bandwidth);
        sensor->SelectFilter(static_cast<ChannelBandwidth>(c.bandwidth));
        EXPECT_EQ(sensor->getFilterTable(), c.table);
        EXPECT_EQ(device->table, c.table);
    }
}

// Path selection and temperature reads go straight through to the device.
TEST_F(ChannelMeasurementTest, ForwardingMembers) {
    sensor->SelectReflectedPath();
    EXPECT_EQ(device->path, "rfl");
    sensor->SelectForwardPath();
    EXPECT_EQ(device->path, "fwd");
    device->temperature = 31.5;
    EXPECT_EQ(sensor->ReadTemperature(), 31.5);
}

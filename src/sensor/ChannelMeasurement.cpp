// The single-channel reading of the measurement engine: tuning, the raw
// readings and their calibration, VSWR and the band-pass filter choice.

#include <array>
#include <cmath>
#include <vector>

#include "rf/SignalPower.hpp"
#include "sensor/MultiChannelSensor.hpp"

namespace {

// With the front end's 50 kHz LO offset, this range maps onto the receiver's LO range of 100.05 to
// 1000.05 MHz.
constexpr std::uint32_t kLowestChannelHz = 100000000u;
constexpr std::uint32_t kHighestChannelHz = 1000000000u;
// Compared with the calibrated forward power; below it both readings are zeroed, which also brings
// the VSWR to 1.0.
constexpr double kLowPowerLimit = 0.01;
constexpr double kVswrMinForward = 0.01;
constexpr double kVswrMinReflected = 0.001;
constexpr double kVswrCap = 99.0;

std::uint32_t limitToChannelRange(std::uint32_t hz) {
    if (hz < kLowestChannelHz) return kLowestChannelHz;
    if (hz > kHighestChannelHz) return kHighestChannelHz;
    return hz;
}

// A polynomial of the given degree; a shorter calibration vector counts its
// missing coefficients as 0.0.
template <std::size_t Count>
double evaluate(const std::vector<double>& coefficients, double x) {
    std::array<double, Count> c{};
    for (std::size_t k = 0; k < Count; ++k) c[k] = CoefficientAt(coefficients, k);
    return IDevice::EvaluatePolynomial(c.data(), Count - 1, x);
}

}  // namespace

void MultiChannelSensor::MeasureChannel(std::uint32_t frequencyHz) {
    // The limited value is both tuned and used for calibration: a 50 MHz request is measured and
    // calibrated as 100 MHz.
    const std::uint32_t f = limitToChannelRange(frequencyHz);
    device->SetFrequency(f);
    const double rawForward = device->ReadForwardPower();
    const double rawReflected = device->ReadReflectedPower();
    const double t = device->GetTemperature();

    const auto& cal = static_cast<const CalDataMultiChannel&>(*cal_data);
    // kT is the BRISOL polynomial at the board temperature; kF and kR are the NEMBRA and TOVRIN
    // polynomials at the frequency in MHz, for the forward and reflected paths.
    const double kT = evaluate<kBrisolCoefficients>(cal.BRISOL, t);
    const double m = static_cast<double>(f) * 1e-6;
    const double kF = evaluate<kNembraCoefficients>(cal.NEMBRA, m);
    const double kR = evaluate<kTovrinCoefficients>(cal.TOVRIN, m);

    forwardPower = (kT * kF) * rawForward;
    reflectedPower = (kT * kR) * rawReflected;
    // NaN is not below the limit: a failed capture stays visible as NaN.
    if (forwardPower < kLowPowerLimit && !noLowPowerZeroing) {
        forwardPower = 0.0;
        reflectedPower = 0.0;
    }
}

// A forward reading without calibration, temperature or low-power zeroing, and without touching
// forwardPower.
double MultiChannelSensor::MeasureRawForward(std::uint32_t frequencyHz) {
    device->SetFrequency(limitToChannelRange(frequencyHz));
    return device->ReadForwardPower();
}

// NaN in either reading also fails this test and gives 1.0. Example: forward 10 and reflected 1
// give g = 0.316 and a VSWR of 1.92; the cap is reached once reflected exceeds 0.9604 of forward.
double MultiChannelSensor::ComputeVswr(double forward, double reflected) {
    if (!(forward > reflected && forward > kVswrMinForward && reflected > kVswrMinReflected))
        return 1.0;
    const double g = std::sqrt(reflected / forward);
    const double v = (1.0 + g) / (1.0 - g);
    return v > kVswrCap ? kVswrCap : v;
}

void MultiChannelSensor::SelectFilter(ChannelBandwidth bandwidth) {
    switch (bandwidth) {
        case ChannelBandwidth::bw12p5:
            SetFilterTable(BandPass12p5Taps);
            break;
        case ChannelBandwidth::bw6p25:
            SetFilterTable(BandPass6p25Taps);
            break;
        // Any other bandwidth value selects the BandPass25Taps table.
        default:
            SetFilterTable(BandPass25Taps);
            break;
    }
}

void MultiChannelSensor::SetFilterTable(const double* table) {
    // Only the pointer is kept, here and in the receiver, so the table must stay alive; the shown
    // tables are global arrays.
    filterTable = table;
    device->SetFilter(table);
}

double MultiChannelSensor::ReadTemperature() {
    return device->GetTemperature();
}

// Unlike MeasureChannel, this passes the frequency on without limiting it to the channel range.
void MultiChannelSensor::SetDeviceFrequency(std::uint32_t frequencyHz) {
    device->SetFrequency(frequencyHz);
}

void MultiChannelSensor::SelectForwardPath() {
    device->SelectForward();
}

void MultiChannelSensor::SelectReflectedPath() {
    device->SelectReflected();
}

/*
 * Implements IDevice for the multichannel front end by forwarding each call to the receiver, path
 * switch, gain DAC or temperature member. SetFrequency ties them together: it tunes the LO 50 kHz
 * above the channel and sets the amplifier gain from the calibration's polynomial. Each power read
 * sets the path switch before it captures.
 */
#include "rf/MultiChannelDevice.hpp"

#include <array>
#include <cmath>

namespace {

constexpr double kLoOffsetHz = 50000.0;
constexpr double kHighestLoHz = 1000050000.0;

}  // namespace

std::uint32_t TruncateToUint32(double value) {
    // The negated test also sends NaN to 0, and infinity is stopped before fmod. Example:
    // 5000000000.7 truncates to 5000000000, whose low 32 bits are 705032704.
    if (!(value > 0.0)) return 0;
    if (!std::isfinite(value)) return 0;
    return static_cast<std::uint32_t>(std::fmod(std::trunc(value), 4294967296.0));
}

MultiChannelDevice::MultiChannelDevice(CalDataMultiChannel* calibration)
    : calibration(calibration) {}

double MultiChannelDevice::GetTemperature() {
    return temperature.ReadBoardTemperature();
}

double MultiChannelDevice::SetVgaVoltage(double volts) {
    return gain.SetVoltage(static_cast<float>(volts));
}

std::uint16_t MultiChannelDevice::SetVgaCounts(std::uint16_t count) {
    // Returns the count read back, not the one requested: a read-back of 70000 comes out as 4464.
    return static_cast<std::uint16_t>(TruncateToUint32(gain.WriteCounts(count)) & 0xFFFFu);
}

int MultiChannelDevice::GetVgaCounts() {
    return gain.ReadCounts();
}

std::string MultiChannelDevice::GetSwitchPosition() {
    return pathSwitch.ReadSwitchChannel();
}

std::string MultiChannelDevice::SelectForward() {
    return pathSwitch.SelectForward();
}

std::string MultiChannelDevice::SelectReflected() {
    return pathSwitch.SelectReflected();
}

void MultiChannelDevice::SetFrequency(std::uint32_t channelHz) {
    // Held at the top of the range before the conversion, where the receiver
    // would clamp it anyway, so that no channel number overflows 32 bits.
    const double lo = std::fmin(static_cast<double>(channelHz) + kLoOffsetHz, kHighestLoHz);
    receiver.SetLoFrequency(static_cast<std::uint32_t>(lo));

    // A short gain polynomial counts its missing coefficients as 0.0.
    std::array<double, kVgainCoefficients> vgain{};
    for (std::size_t k = 0; k < vgain.size(); ++k) vgain[k] = CoefficientAt(calibration->VGAIN, k);
    // The polynomial takes x in MHz, 150.0 for a 150 MHz channel; a negative result writes 0
    // counts.
    const double g = EvaluatePolynomial(vgain.data(), kVgainCoefficients - 1, channelHz * 1e-6);
    SetVgaCounts(static_cast<std::uint16_t>(TruncateToUint32(g) & 0xFFFFu));
}

double MultiChannelDevice::GetLoFrequency() {
    return receiver.GetLoFrequency();
}

double MultiChannelDevice::ReadForwardPower() {
    SelectForward();
    return receiver.CaptureIq();
}

double MultiChannelDevice::ReadReflectedPower() {
    SelectReflected();
    return receiver.CaptureIq();
}

void MultiChannelDevice::SetFilter(const double* bandPass) {
    receiver.SetFilter(bandPass);
}

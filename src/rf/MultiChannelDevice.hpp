#pragma once
// The RF front end of the multichannel sensor: receiver, path switch, gain
// DAC and temperature input. Building it opens and programs the synthesizer.

#include <cstdint>
#include <string>

#include "config/CalDataMultiChannel.hpp"
#include "rf/BoardTemperature.hpp"
#include "rf/IDevice.hpp"
#include "rf/PathSwitch.hpp"
#include "rf/Receiver.hpp"
#include "rf/VGain.hpp"

class MultiChannelDevice : public IDevice {
public:
    // The calibration data supplies the gain polynomial and must outlive the device.
    explicit MultiChannelDevice(CalDataMultiChannel* calibration);

    double GetTemperature() override;
    double SetVgaVoltage(double volts) override;
    std::uint16_t SetVgaCounts(std::uint16_t count) override;
    int GetVgaCounts() override;
    std::string GetSwitchPosition() override;
    std::string SelectForward() override;
    std::string SelectReflected() override;
    void SetFrequency(std::uint32_t channelHz) override;
    double GetLoFrequency() override;
    double ReadForwardPower() override;
    double ReadReflectedPower() override;
    void SetFilter(const double* bandPass) override;

private:
    Receiver receiver;
    PathSwitch pathSwitch;
    VGain gain;
    BoardTemperature temperature;
    CalDataMultiChannel* calibration;
};

// A double truncated toward zero to 32 bits; negative and NaN give 0, larger
// values keep their low 32 bits.
std::uint32_t TruncateToUint32(double value);

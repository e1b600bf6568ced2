#pragma once
// The measurement engine. For now this holds the single-channel reading;
// the engine completes the class (settings server and Data interface bases,
// totals, measurement thread) and keeps these members under these names.

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "config/AlarmEnums.hpp"
#include "config/CalDataMultiChannel.hpp"
#include "rf/IDevice.hpp"

class MultiChannelSensor {
public:
    // The calibration data must be a CalDataMultiChannel that outlives the sensor.
    MultiChannelSensor(boost::shared_ptr<IDevice> device, CalData* calibration);

    // One calibrated reading at the channel frequency (held to 100 MHz..1 GHz);
    // results in forwardPower and reflectedPower. A failed capture leaves NaN.
    void MeasureChannel(std::uint32_t frequencyHz);
    // The uncalibrated forward reading; the results stay as they are.
    double MeasureRawForward(std::uint32_t frequencyHz);
    double getForwardPower() const { return forwardPower; }
    double getReflectedPower() const { return reflectedPower; }

    static double ComputeVswr(double forward, double reflected);
    void SelectFilter(ChannelBandwidth bandwidth);
    void SetFilterTable(const double* table);
    const double* getFilterTable() const { return filterTable; }
    double ReadTemperature();

    void SetDeviceFrequency(std::uint32_t frequencyHz);
    void SelectForwardPath();
    void SelectReflectedPath();

    // Keep readings below the low-power limit instead of zeroing them (the
    // reflected-power reader).
    bool noLowPowerZeroing = false;
    boost::shared_ptr<IDevice> device;
    const double* filterTable = nullptr;
    double forwardPower = 0.0;
    double reflectedPower = 0.0;

protected:
    // Stands where the settings server's calibration pointer will be.
    CalData* cal_data;
};

#pragma once
// The receiver: the synthesizer that makes the LO and the quadrature capture
// with its power estimate.
//
// The receiver binds to the capture device and the dump files (resolved
// below ZR_SIM_ROOT when simulated) when it is built; building it opens and
// programs the synthesizer.

#include <cstdint>
#include <memory>
#include <string>

#include "hw/RfDevices.hpp"

class Receiver {
public:
    Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Clamps to 100.05 .. 1000.05 MHz, stores and tunes.
    void SetLoFrequency(std::uint32_t loHz);
    double GetLoFrequency() const;
    void SetFilter(const double* bandPass);

    // One capture of the quadrature ADC and its power estimate with the stored
    // band-pass table. The record's I and Q go to the two dump files. A
    // capture that fails (device not opened, record incomplete) or has no
    // table gives NaN, never a power of stale samples.
    double CaptureIq();

private:
    std::uint32_t loFrequency_ = 0;
    const double* bandPass_ = nullptr;
    std::unique_ptr<zr::hw::ICaptureDevice> capture_;
    std::string iDumpPath_;
    std::string qDumpPath_;
    // Failures are logged when they start or change, so that a dead device
    // does not fill the log at the measuring rate.
    std::string lastCaptureError_;
};

#pragma once
// The RF front end as the measurement code sees it.

#include <cstdint>
#include <string>

class IDevice {
public:
    virtual ~IDevice() = default;
    virtual double GetTemperature() = 0;
    virtual double SetVgaVoltage(double volts) = 0;
    virtual std::uint16_t SetVgaCounts(std::uint16_t count) = 0;
    virtual int GetVgaCounts() = 0;
    virtual std::string GetSwitchPosition() = 0;
    virtual std::string SelectForward() = 0;
    virtual std::string SelectReflected() = 0;
    // Tunes to the channel (LO 50 kHz above it) and sets the gain for it.
    virtual void SetFrequency(std::uint32_t channelHz) = 0;
    virtual double GetLoFrequency() = 0;
    // Uncalibrated power estimates of one capture; NaN when the capture failed.
    virtual double ReadForwardPower() = 0;
    virtual double ReadReflectedPower() = 0;
    virtual void SetFilter(const double* bandPass) = 0;

    // Sum of coefficients[k] x x^k for k = 0..degree: the powers of x are kept
    // in single precision and the sum in double, as the calibration was made.
    // Reads exactly degree + 1 coefficients.
    static double EvaluatePolynomial(const double* coefficients, std::uint8_t degree, double x);
};

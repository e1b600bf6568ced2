/*
 * Computes the power estimate by plain convolution. Q goes through the Hilbert filter, and that
 * output, advanced 16 samples, is added to I. The sum goes through the band-pass filter, and the
 * squares of outputs 128 to 2047 are summed and scaled by 2^-30.
 */
#include "rf/SignalPowerReference.hpp"

#include "rf/SignalPower.hpp"

double SignalPowerReference(const double* q, const double* i, const double* bandPass) {
    constexpr std::size_t kCombined = kCapturePairs - 16;
    double x[kCapturePairs];
    for (std::size_t n = 0; n < kCapturePairs; ++n) {
        double sum = 0.0;
        for (std::size_t k = 0; k < kHilbertTapCount && k <= n; ++k)
            sum += HilbertTaps[k] * q[n - k];
        x[n] = sum;
    }
    double d[kCombined];
    for (std::size_t n = 0; n < kCombined; ++n) d[n] = i[n] + x[n + 16];
    double y[kCombined];
    for (std::size_t n = 0; n < kCombined; ++n) {
        double sum = 0.0;
        for (std::size_t k = 0; k < kBandPassTapCount && k <= n; ++k) sum += bandPass[k] * d[n - k];
        y[n] = sum;
    }
    double power = 0.0;
    for (std::size_t n = 128; n < 2048; ++n) power += y[n] * y[n];
    return power / (1u << 30);
}

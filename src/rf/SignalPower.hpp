#pragma once
// The power estimate of one I/Q capture: Hilbert filter on Q, image-rejecting
// combination with I, the channel's band-pass filter, and the energy of a
// fixed window of the result. Uncalibrated; no state, no heap.

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kCapturePairs = 2192;
inline constexpr std::size_t kCaptureBytes = kCapturePairs * 4;
inline constexpr std::size_t kHilbertTapCount = 33;
inline constexpr std::size_t kBandPassTapCount = 128;

extern const double HilbertTaps[kHilbertTapCount];

// The three band-pass tables lie one after the other in this order.
extern const double BandPassTables[3][kBandPassTapCount];
extern const double (&BandPass12p5Taps)[kBandPassTapCount];
extern const double (&BandPass6p25Taps)[kBandPassTapCount];
extern const double (&BandPass25Taps)[kBandPassTapCount];

// q and i hold kCapturePairs samples each; bandPass one of the tables above.
double SignalPower(const double* q, const double* i, const double* bandPass);
// The same of the converter's samples as they are, each taken as a double:
// the capture needs no copy of itself in doubles.
double SignalPower(const std::int16_t* q, const std::int16_t* i, const double* bandPass);

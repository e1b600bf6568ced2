#pragma once

#include <cstdint>
#include <vector>
// The power estimate computed the plain way: the full 33-tap and 128-tap
// convolutions over every sample, then the window's energy. Slow; it is the
// yardstick that SignalPower is tested and measured against.

double SignalPowerReference(const double* q, const double* i, const double* bandPass);

// SignalPower's baseline form with two-lane vectors: what runs on a processor
// without wider ones (SignalPower picks a wider form where it can). Exposed
// so that every machine tests it.
double SignalPowerBaseline(const double* q, const double* i, const double* bandPass);

// Every form that this processor can run, by its vector width in doubles
// (2, the baseline, always; 4 and 8 where the processor has them), each for
// doubles and for the converter's integers. Exposed so that the tests hold
// each form that some machine picks to the same answers.
struct SignalPowerForm {
    unsigned lanes;
    double (*ofDoubles)(const double* q, const double* i, const double* bandPass);
    double (*ofSamples)(const std::int16_t* q, const std::int16_t* i, const double* bandPass);
};
std::vector<SignalPowerForm> SignalPowerForms();

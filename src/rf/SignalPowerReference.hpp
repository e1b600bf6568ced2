#pragma once
// The power estimate computed the plain way: the full 33-tap and 128-tap
// convolutions over every sample, then the window's energy. Slow; it is the
// yardstick that SignalPower is tested and measured against.

double SignalPowerReference(const double* q, const double* i, const double* bandPass);

// SignalPower's baseline form with two-lane vectors: what runs on a processor
// without wider ones (SignalPower picks a wider form where it can). Exposed
// so that every machine tests it.
double SignalPowerBaseline(const double* q, const double* i, const double* bandPass);

#pragma once
// The gain DAC of the variable-gain amplifier: 4096 counts over 2.5 V.

class VGain {
public:
    virtual ~VGain() = default;
    int ReadCounts();
    // Writes the count and returns the count read back.
    float WriteCounts(int count);
    // Writes volts / 2.5 x 4096 counts, no limit applied; returns the count read back.
    float SetVoltage(float volts);
};

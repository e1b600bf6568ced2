#include "rf/VGain.hpp"

#include <climits>
#include <cmath>

#include "Paths.hpp"
#include "rf/SysfsFile.hpp"

int VGain::ReadCounts() {
    return read_int_file(zr::paths::kGainDac);
}

float VGain::WriteCounts(int count) {
    write_value_file(zr::paths::kGainDac, count);
    return static_cast<float>(ReadCounts());
}

float VGain::SetVoltage(float volts) {
    const float counts = static_cast<float>(static_cast<double>(volts) / 2.5 * 4096.0);
    // Truncated toward zero; values no int can hold are held at the int range
    // rather than left to undefined conversion.
    int count = 0;
    if (counts >= static_cast<float>(INT_MAX))
        count = INT_MAX;
    else if (counts <= static_cast<float>(INT_MIN))
        count = INT_MIN;
    else if (!std::isnan(counts))
        count = static_cast<int>(counts);
    return WriteCounts(count);
}

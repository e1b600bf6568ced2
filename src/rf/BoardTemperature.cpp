/*
 * Converts raw count times scale, in mV, to deg C; for example, 549 mV gives (549 - 424) / 6.25 =
 * 20.
 */
#include "rf/BoardTemperature.hpp"

#include "Paths.hpp"
#include "rf/SysfsFile.hpp"

float BoardTemperature::ReadBoardTemperature() {
    const int raw = read_int_file(zr::paths::kTemperatureRaw);
    const float scale = read_float_file(zr::paths::kTemperatureScale);
    return (static_cast<float>(raw) * scale - 424.0f) / 6.25f;
}

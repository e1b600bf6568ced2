// brisol: factory tool writing the temperature coefficients (5 numbers)
// into the calibration file.
// Usage: brisol C0 C1 ...

#include "tools/CalibrationTools.hpp"

int main(int argc, char* argv[]) {
    return zr::tools::RunCoefficientEditor(zr::tools::kTemperatureCoefficients, argc, argv);
}

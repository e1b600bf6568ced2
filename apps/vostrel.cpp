// vostrel: factory tool writing the gain polynomial of the variable-gain amplifier (9 numbers)
// into the calibration file.
// Usage: vostrel C0 C1 ...

#include "tools/CalibrationTools.hpp"

int main(int argc, char* argv[]) {
    return zr::tools::RunCoefficientEditor(zr::tools::kGainCoefficients, argc, argv);
}

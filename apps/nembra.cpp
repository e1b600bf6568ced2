// nembra: factory tool writing the forward calibration polynomial (9 numbers)
// into the calibration file.
// Usage: nembra C0 C1 ...

#include "tools/CalibrationTools.hpp"

int main(int argc, char* argv[]) {
    return zr::tools::RunCoefficientEditor(zr::tools::kForwardCoefficients, argc, argv);
}

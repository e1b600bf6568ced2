// tovrin: factory tool writing the reflected calibration polynomial (9 numbers)
// into the calibration file.
// Usage: tovrin C0 C1 ...

#include "tools/CalibrationTools.hpp"

int main(int argc, char* argv[]) {
    return zr::tools::RunCoefficientEditor(zr::tools::kReflectedCoefficients, argc, argv);
}

// yaskel: factory tool writing the calibration date, model and serial number
// into the calibration file.
// Usage: yaskel CAL_DATE MODEL SERIAL

#include "tools/CalibrationTools.hpp"

int main(int argc, char* argv[]) {
    return zr::tools::RunIdentityEditor(argc, argv);
}

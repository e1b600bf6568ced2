// fendro: factory tool setting the count of the gain DAC.
// Usage: fendro COUNT

#include "tools/CalibrationTools.hpp"

int main(int argc, char* argv[]) {
    return zr::tools::RunGainDacTool(argc, argv);
}

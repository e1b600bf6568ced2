// kelprin: power reader printing the calibrated reflected power at a
// frequency; readings under 0.01 forward are kept, not zeroed.
// Usage: kelprin FREQUENCY_HZ

#include "tools/PowerReader.hpp"

int main(int argc, char* argv[]) {
    return zr::tools::RunPowerReader(zr::tools::ReaderMode::reflected, "kelprin", argc, argv);
}

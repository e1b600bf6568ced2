// pentaru: power reader printing the uncalibrated forward reading at a frequency.
// Usage: pentaru FREQUENCY_HZ

#include "tools/PowerReader.hpp"

int main(int argc, char* argv[]) {
    return zr::tools::RunPowerReader(zr::tools::ReaderMode::rawForward, "pentaru", argc, argv);
}

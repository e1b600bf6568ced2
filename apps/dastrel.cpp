// dastrel: power reader printing the forward power at a frequency, over and over until stopped.
// Usage: dastrel FREQUENCY_HZ

#include "tools/PowerReader.hpp"

int main(int argc, char* argv[]) {
    return zr::tools::RunPowerReader(zr::tools::ReaderMode::forwardEndless, "dastrel", argc, argv);
}

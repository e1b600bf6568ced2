// mirvok: power reader printing the calibrated forward power at a frequency.
// Usage: mirvok FREQUENCY_HZ

#include "tools/PowerReader.hpp"

int main(int argc, char* argv[]) {
    return zr::tools::RunPowerReader(zr::tools::ReaderMode::forward, "mirvok", argc, argv);
}

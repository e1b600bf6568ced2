#pragma once
// The factory tools: five editors of the calibration file (one group of
// fields each, taken from the command line) and the gain-DAC tool.

#include <cstddef>
#include <vector>

#include "config/CalDataMultiChannel.hpp"

namespace zr::tools {

// One coefficient vector of the calibration record and its editor.
struct CoefficientGroup {
    const char* program;
    std::size_t count;
    const char* notEnough;  // message for fewer arguments than `count`
    std::vector<double> CalDataMultiChannel::*field;
};

inline const CoefficientGroup kTemperatureCoefficients{
    "brisol", kBrisolCoefficients, "Not enough temperature coefficients.",
    &CalDataMultiChannel::BRISOL};
inline const CoefficientGroup kGainCoefficients{"vostrel", kVgainCoefficients,
                                                "Not enough VGA coefficients.",
                                                &CalDataMultiChannel::VGAIN};
inline const CoefficientGroup kForwardCoefficients{"nembra", kNembraCoefficients,
                                                   "Not enough cal coefficients.",
                                                   &CalDataMultiChannel::NEMBRA};
inline const CoefficientGroup kReflectedCoefficients{"tovrin", kTovrinCoefficients,
                                                     "Not enough cal coefficients.",
                                                     &CalDataMultiChannel::TOVRIN};

// Each returns the exit status: 0 when done, 2 for a wrong command line, 1
// for any other failure (with a message on stderr).
int RunCoefficientEditor(const CoefficientGroup& group, int argc, char* argv[]);
// yaskel: calibration date, model and serial number.
int RunIdentityEditor(int argc, char* argv[]);
// fendro: the count of the gain DAC.
int RunGainDacTool(int argc, char* argv[]);

}  // namespace zr::tools

#pragma once
// The power readers: one program in four modes. Each builds the service's
// measurement objects in its own process, holds the service's bus name while
// it runs (so it never runs beside orvand) and prints the power measured at
// the frequency given in hertz.

namespace zr::tools {

enum class ReaderMode {
    reflected,       // kelprin: calibrated reflected power, low readings kept
    forward,         // mirvok: calibrated forward power
    forwardEndless,  // dastrel: calibrated forward power until stopped
    rawForward,      // pentaru: forward reading without calibration
};

// The whole program: returns the exit status (0 after the reading, 2 for a
// wrong command line, 1 for any other failure, with a message on stderr).
int RunPowerReader(ReaderMode mode, const char* programName, int argc, char* argv[]);

}  // namespace zr::tools

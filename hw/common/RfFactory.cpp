// Chooses the board's RF devices or the simulated ones.

#include "hw/RfDevices.hpp"

#include "Paths.hpp"
#include "hw/SimRfBoard.hpp"

namespace zr::hw {

std::unique_ptr<ISynthesizerDevice> makeSynthesizerDevice() {
    if (paths::simulated()) return sim::makeSynthesizer();
    return linux_dev::makeSynthesizer(paths::resolve(paths::kSynthesizerDevice));
}

std::unique_ptr<ICaptureDevice> makeCaptureDevice() {
    if (paths::simulated()) return sim::makeCapture();
    return linux_dev::makeCapture(paths::resolve(paths::kCaptureDevice));
}

}  // namespace zr::hw

#include "rf/Receiver.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "Logger.hpp"
#include "Paths.hpp"
#include "rf/Adrf6850.hpp"
#include "rf/CaptureDump.hpp"
#include "rf/SignalPower.hpp"

namespace {

constexpr std::uint32_t kLowestLoHz = 100050000u;
constexpr std::uint32_t kHighestLoHz = 1000050000u;

// The converter's 14-bit value sits in the upper bits of a little-endian word.
inline std::int16_t sampleAt(const unsigned char* word) {
    const auto w = static_cast<std::int16_t>(static_cast<std::uint16_t>(word[0]) |
                                             static_cast<std::uint16_t>(word[1]) << 8);
    return static_cast<std::int16_t>(w >> 2);
}

}  // namespace

Receiver::Receiver()
    : capture_(zr::hw::makeCaptureDevice()),
      iDumpPath_(zr::paths::resolve(zr::paths::kILogFile)),
      qDumpPath_(zr::paths::resolve(zr::paths::kQLogFile)) {
    Adrf6850Init();
}

void Receiver::SetLoFrequency(std::uint32_t loHz) {
    if (loHz < kLowestLoHz) loHz = kLowestLoHz;
    if (loHz > kHighestLoHz) loHz = kHighestLoHz;
    loFrequency_ = loHz;
    Adrf6850Tune(loFrequency_);
}

double Receiver::GetLoFrequency() const {
    return loFrequency_;
}

void Receiver::SetFilter(const double* bandPass) {
    bandPass_ = bandPass;
}

double Receiver::CaptureIq() {
    constexpr double kNoReading = std::numeric_limits<double>::quiet_NaN();
    auto fail = [this](const std::string& text) {
        if (text != lastCaptureError_) LOG(error) << "CaptureIq: " << text;
        lastCaptureError_ = text;
        return kNoReading;
    };
    if (bandPass_ == nullptr) return fail("no band-pass filter selected");

    unsigned char raw[kCaptureBytes];
    if (const int err = capture_->open(); err != 0)
        return fail(std::string("cannot open ") + zr::paths::kCaptureDevice + ": " +
                    std::strerror(err));
    // The driver may deliver the record in parts; a read that brings nothing
    // or fails ends the capture.
    std::size_t have = 0;
    while (have < kCaptureBytes) {
        const ssize_t n = capture_->read(raw + have, kCaptureBytes - have);
        if (n <= 0) {
            capture_->close();
            return fail(std::string("read of ") + zr::paths::kCaptureDevice + " " +
                        (n == 0 ? "ended" : std::string("failed (") + std::strerror(-n) + ")") +
                        " after " + std::to_string(have) + " of " + std::to_string(kCaptureBytes) +
                        " bytes");
        }
        have += static_cast<std::size_t>(n);
    }
    capture_->close();
    if (!lastCaptureError_.empty()) {
        LOG(info) << "CaptureIq: capture device delivers again";
        lastCaptureError_.clear();
    }

    // The samples stay integers: the dumps print them as "%f" prints their
    // doubles, and the power estimate converts them itself, so the capture
    // is not held a second time in doubles (less memory for the caches).
    std::int16_t iSamples[kCapturePairs];
    std::int16_t qSamples[kCapturePairs];
    for (std::size_t p = 0; p < kCapturePairs; ++p) {
        iSamples[p] = sampleAt(raw + 4 * p);
        qSamples[p] = sampleAt(raw + 4 * p + 2);
    }

    // A dump that cannot be written is skipped (WriteCaptureDump logs it);
    // the reading goes on.
    WriteCaptureDump(iDumpPath_, iSamples, kCapturePairs);
    WriteCaptureDump(qDumpPath_, qSamples, kCapturePairs);
    return SignalPower(qSamples, iSamples, bandPass_);
}

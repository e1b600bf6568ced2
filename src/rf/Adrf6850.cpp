/*
 * Drives the ADRF6850 synthesizer through one process-wide device held in a function-local static.
 * Adrf6850Init creates and opens that device, and every register access goes through it: reads and
 * writes return EBADF while no device exists, and the lock read returns 0. Init writes the full
 * register set using the dividers from Adrf6850Dividers, while Tune rewrites only band, integer
 * and fraction. Each programming run goes through a WriteSequence, which counts failed writes and
 * logs only when the failing state changes.
 */
#include "rf/Adrf6850.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "Logger.hpp"
#include "Paths.hpp"
#include "hw/RfDevices.hpp"

namespace {

std::unique_ptr<zr::hw::ISynthesizerDevice>& synthesizer() {
    static std::unique_ptr<zr::hw::ISynthesizerDevice> device;
    return device;
}

// Counts the failed writes of one programming sequence. A device that keeps
// failing gives one error record when it starts to fail (or fails
// differently), not one per register or per tuning.
class WriteSequence {
public:
    explicit WriteSequence(const char* name) : name_(name) {}
    ~WriteSequence() {
        // Shared by every sequence, Init's and Tune's alike, so a failure already reported by one
        // run is not repeated by the next.
        static int lastError = 0;
        if (failed_ > 0 && firstError_ != lastError)
            LOG(error) << name_ << ": " << failed_ << " of " << writes_
                       << " synthesizer register writes failed: " << std::strerror(firstError_);
        else if (failed_ == 0 && lastError != 0)
            LOG(info) << name_ << ": synthesizer register writes succeed again";
        // Remembers this run's first errno, or 0 after a clean run, so that a later clean run logs
        // the recovery only once.
        lastError = failed_ > 0 ? firstError_ : 0;
    }
    void write(std::uint8_t reg, std::uint8_t value) {
        ++writes_;
        const int err = Adrf6850WriteRegister(reg, value);
        // Only the first failure's errno is kept; later failures just raise the count.
        if (err != 0 && failed_++ == 0) firstError_ = err;
    }

private:
    const char* name_;
    int writes_ = 0;
    int failed_ = 0;
    int firstError_ = 0;
};

void writeFraction(WriteSequence& seq, std::uint32_t fraction) {
    seq.write(3, static_cast<std::uint8_t>((fraction >> 24) & 0x01));
    seq.write(2, static_cast<std::uint8_t>((fraction >> 16) & 0xFF));
    seq.write(1, static_cast<std::uint8_t>((fraction >> 8) & 0xFF));
}

}  // namespace

Adrf6850Divider Adrf6850Dividers(std::uint32_t loHz) {
    Adrf6850Divider d{};
    unsigned multiplier;
    // The bounds are strict: exactly 500 MHz falls in band 9 with multiplier 4.
    if (loHz > 500000000u) {
        d.band = 8;
        multiplier = 2;
    } else if (loHz > 250000000u) {
        d.band = 9;
        multiplier = 4;
    } else if (loHz > 125000000u) {
        d.band = 10;
        multiplier = 8;
    } else {
        d.band = 11;
        multiplier = 16;
    }
    // Example: 505 MHz gives band 8 and ratio 2 x 505e6 / 20e6 = 50.5, so integer 50 and fraction
    // 0.5 x 2^25 = 16777216, which sets register 3 bit 0 and leaves registers 2, 1 and 0 at zero.
    const float ratio = static_cast<float>(multiplier * static_cast<double>(loHz) / 20000000.0);
    const float integer = static_cast<float>(static_cast<int>(ratio));
    d.integer = static_cast<std::uint8_t>(static_cast<int>(ratio));
    d.fraction = static_cast<std::uint32_t>((ratio - integer) * 33554432.0f);
    return d;
}

int Adrf6850WriteRegister(std::uint8_t reg, std::uint8_t value) {
    auto& device = synthesizer();
    return device ? device->writeRegister(reg, value) : EBADF;
}

std::uint8_t Adrf6850ReadLock() {
    auto& device = synthesizer();
    std::uint8_t status = 0xFF;
    // A missing device or a failed status request reads as not locked.
    if (!device || device->readLockStatus(status) != 0) return 0;
    return status;
}

int Adrf6850ReadRegister(std::uint8_t reg, std::uint8_t& value) {
    auto& device = synthesizer();
    return device ? device->readRegister(reg, value) : EBADF;
}

void Adrf6850Init() {
    auto& device = synthesizer();
    device = zr::hw::makeSynthesizerDevice();
    // A failed open is logged, yet the register writes below still run, and the sequence counts
    // their failures.
    if (const int err = device->open(); err != 0) {
        errno = err;
        std::perror("open");
        LOG(error) << "Adrf6850Init: cannot open " << zr::paths::kSynthesizerDevice << ": "
                   << std::strerror(err);
    }
    const Adrf6850Divider d = Adrf6850Dividers(500000000u);
    WriteSequence seq("Adrf6850Init");
    // Register 30 is cleared first and set to 1 last, bracketing the rest of the programming.
    seq.write(30, 0x00);
    seq.write(29, 0x71);
    seq.write(28, d.band);
    seq.write(27, 0x00);
    seq.write(26, 0x00);
    seq.write(25, 0x70);
    seq.write(24, 0x38);
    seq.write(23, 0x70);
    for (std::uint8_t reg : {22, 21, 20, 19}) seq.write(reg, 0x00);
    seq.write(18, 0x60);
    for (std::uint8_t reg : {17, 16, 15, 14}) seq.write(reg, 0x00);
    seq.write(13, 0x08);
    seq.write(12, 0x18);
    seq.write(11, 0x00);
    seq.write(10, 0x21);
    seq.write(9, 0x70);
    seq.write(8, 0x00);
    seq.write(7, 0x00);
    seq.write(6, d.integer);
    seq.write(5, 0x00);
    seq.write(4, 0x01);
    writeFraction(seq, d.fraction);
    seq.write(0, static_cast<std::uint8_t>(d.fraction & 0xFF));
    seq.write(30, 0x01);
}

void Adrf6850Tune(std::uint32_t loHz) {
    const Adrf6850Divider d = Adrf6850Dividers(loHz);
    WriteSequence seq("Adrf6850Tune");
    seq.write(28, d.band);
    seq.write(7, 0x00);
    seq.write(6, d.integer);
    writeFraction(seq, d.fraction);
    seq.write(30, 0x00);
    seq.write(0, static_cast<std::uint8_t>(d.fraction & 0xFF));

    bool locked = false;
    // Stops at the first non-zero lock status, after at most kAdrf6850LockPolls reads.
    for (int poll = 0; poll < kAdrf6850LockPolls && !locked; ++poll)
        locked = Adrf6850ReadLock() != 0;
    if (!locked) {
        std::cout << "adrf6850 loop error" << std::endl;
        std::cout << "1000" << std::endl;
    }
    // Written whether or not lock was seen.
    seq.write(30, 0x01);
}

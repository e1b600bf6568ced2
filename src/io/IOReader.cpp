/*
 * Reads the whole key-state bitmap from the input device on every query and picks out one byte or
 * one bit; without a device both queries answer 0 after their range check.
 */
#include "io/IOReader.hpp"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "Logger.hpp"
#include "Paths.hpp"

IOReader::IOReader() {
    try {
        device_ = zr::hw::openInputDevice(zr::paths::kInputDevice);
    } catch (const std::system_error&) {
        LOG(warning) << " Failed to open " << zr::paths::kInputDevice;
    }
}

IOReader::~IOReader() = default;

IOReader::Bitmap IOReader::ReadBitmap(const char* what, unsigned argument) {
    Bitmap bits{};
    const int r = device_->readKeyState(bits.data(), bits.size());
    // A positive result is only logged at debug and the bitmap kept; a negative one clears it, so
    // a failed read reports every key up.
    if (r != 0) {
        // Saved before logging, which could change errno.
        const int err = errno;
        LOG(debug) << " IOReader::" << what << "(" << argument
                   << "): ioctl() call returned non-zero status of " << r;
        if (r < 0) {
            LOG(error) << " IOReader::" << what << "(" << argument
                       << "): ioctl() call resulted in error: " << err << ", "
                       << std::error_code(err, std::generic_category()).message();
            bits.fill(0);
        }
    }
    return bits;
}

int IOReader::GetValue(std::uint8_t index) {
    if (index >= kBitmapBytes) {
        LOG(error) << "IOReader::getValue(): Invalid index";
        throw std::out_of_range("IOReader::getValue(): Invalid index");
    }
    if (!device_) return 0;
    return ReadBitmap("GetValue", index)[index] != 0 ? 1 : 0;
}

int IOReader::GetKeyState(std::uint16_t code) {
    if (code >= kBitmapBytes * 8) {
        LOG(error) << "IOReader::GetKeyState(): Invalid key code " << code;
        throw std::out_of_range("IOReader::GetKeyState(): Invalid key code");
    }
    if (!device_) return 0;
    const Bitmap bits = ReadBitmap("GetKeyState", code);
    // Example: code 262 is bit 6 of byte 32, since 262/8 is 32 and 262%8 is 6.
    return (bits[code / 8] >> (code % 8)) & 1;
}

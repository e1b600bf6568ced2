#pragma once
// The two character devices of the RF board: the synthesizer (register writes
// and the lock status, by ioctl) and the quadrature ADC (one capture record
// per open). The switch, the gain DAC and the temperature input are plain
// sysfs files and need no seam: below ZR_SIM_ROOT they are plain files.
//
// Errors come back as errno values (0 = success), so that callers can log the
// system's own text.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zr::hw {

class ISynthesizerDevice {
public:
    virtual ~ISynthesizerDevice() = default;
    virtual int open() = 0;
    virtual bool isOpen() const = 0;
    virtual int writeRegister(std::uint8_t reg, std::uint8_t value) = 0;
    // On success `status` is non-zero when the synthesizer reports lock; on
    // failure it is left as the caller set it.
    virtual int readLockStatus(std::uint8_t& status) = 0;
    virtual int readRegister(std::uint8_t reg, std::uint8_t& value) = 0;
};

class ICaptureDevice {
public:
    virtual ~ICaptureDevice() = default;
    virtual int open() = 0;
    // As read(2): bytes delivered (0 when the device has nothing more) or
    // -errno. A read may deliver less than asked.
    virtual ssize_t read(void* buffer, std::size_t size) = 0;
    virtual void close() = 0;
};

// The board's devices, or the simulated board's when ZR_SIM_ROOT is set.
// The real devices open zr::paths::resolve of the system names.
std::unique_ptr<ISynthesizerDevice> makeSynthesizerDevice();
std::unique_ptr<ICaptureDevice> makeCaptureDevice();

// The Linux drivers' interface, for the real devices and their tests.
namespace linux_dev {

inline constexpr unsigned long kAdrf6850ReadRegister = 0x80027300UL;
inline constexpr unsigned long kAdrf6850WriteRegister = 0x40027301UL;
inline constexpr unsigned long kAdrf6850ReadLock = 0x80017302UL;

std::unique_ptr<ISynthesizerDevice> makeSynthesizer(const std::string& path);
std::unique_ptr<ICaptureDevice> makeCapture(const std::string& path);

}  // namespace linux_dev

}  // namespace zr::hw

/*
 * Wrap the RF board's two Linux character devices. Synthesizer turns register writes, register
 * reads and lock polls into ioctl requests on a read-write descriptor; Capture reads raw record
 * bytes from a read-only one. Open, ioctl and read are retried while interrupted by a signal
 * (EINTR). Errors come back as errno values, negative for reads, and nothing throws. open() must
 * come first, since calls on a closed object give EBADF; reopening closes the previous descriptor.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "hw/RfDevices.hpp"

namespace zr::hw {
namespace linux_dev {
namespace {

// The request numbers are the driver's _IOR/_IOW('s', n, <size>) codes.
static_assert(kAdrf6850ReadRegister == _IOC(_IOC_READ, 's', 0, 2));
// Size field 2: the write request passes the two-byte {reg, value} record, while the lock read
// below passes a single byte.
static_assert(kAdrf6850WriteRegister == _IOC(_IOC_WRITE, 's', 1, 2));
static_assert(kAdrf6850ReadLock == _IOC(_IOC_READ, 's', 2, 1));

// Only EINTR is retried. Any other failure returns -1 with errno still set, for the caller to read
// at once.
int openRetrying(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

class Synthesizer final : public ISynthesizerDevice {
public:
    explicit Synthesizer(std::string path) : path_(std::move(path)) {}
    ~Synthesizer() override {
        if (fd_ >= 0) ::close(fd_);
    }

    int open() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = openRetrying(path_, O_RDWR);
        // errno is read straight after openRetrying, before another call can overwrite it.
        return fd_ < 0 ? errno : 0;
    }
    bool isOpen() const override { return fd_ >= 0; }

    int writeRegister(std::uint8_t reg, std::uint8_t value) override {
        std::uint8_t record[2] = {reg, value};
        return request(kAdrf6850WriteRegister, record);
    }

    int readLockStatus(std::uint8_t& status) override {
        // The request works on a copy, so a failed ioctl cannot touch the caller's `status`.
        std::uint8_t byte = status;
        const int err = request(kAdrf6850ReadLock, &byte);
        if (err == 0) status = byte;
        return err;
    }

    int readRegister(std::uint8_t reg, std::uint8_t& value) override {
        // record[0] names the register. On success the value is taken from record[1]; on failure
        // `value` keeps what the caller set.
        std::uint8_t record[2] = {reg, 0};
        const int err = request(kAdrf6850ReadRegister, record);
        if (err == 0) value = record[1];
        return err;
    }

private:
    // Returns 0 or an errno value. When closed, it returns EBADF without calling ioctl.
    int request(unsigned long number, void* arg) {
        if (fd_ < 0) return EBADF;
        int rc;
        do {
            rc = ::ioctl(fd_, number, arg);
        } while (rc < 0 && errno == EINTR);
        return rc < 0 ? errno : 0;
    }

    std::string path_;
    int fd_ = -1;
};

class Capture final : public ICaptureDevice {
public:
    explicit Capture(std::string path) : path_(std::move(path)) {}
    ~Capture() override { close(); }

    int open() override {
        close();
        fd_ = openRetrying(path_, O_RDONLY);
        return fd_ < 0 ? errno : 0;
    }

    ssize_t read(void* buffer, std::size_t size) override {
        if (fd_ < 0) return -EBADF;
        ssize_t n;
        do {
            n = ::read(fd_, buffer, size);
        } while (n < 0 && errno == EINTR);
        // -1 becomes -errno, so callers get a byte count, 0 at end of data, or a negative errno.
        return n < 0 ? -errno : n;
    }

    void close() override {
        if (fd_ >= 0) ::close(fd_);
        // Resetting to -1 makes close() idempotent, so the destructor and a later open() never
        // close a descriptor twice.
        fd_ = -1;
    }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<ISynthesizerDevice> makeSynthesizer(const std::string& path) {
    return std::make_unique<Synthesizer>(path);
}

std::unique_ptr<ICaptureDevice> makeCapture(const std::string& path) {
    return std::make_unique<Capture>(path);
}

}  // namespace linux_dev

}  // namespace zr::hw

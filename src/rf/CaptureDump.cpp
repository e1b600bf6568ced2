#include "rf/CaptureDump.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Logger.hpp"

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Integral values within this bound print as "<digits>.000000".
constexpr double kIntegralBound = 4294967296.0;

std::size_t formatIntegral(double value, char* out) {
    char* p = out;
    std::uint32_t n;
    if (value < 0) {
        *p++ = '-';
        n = static_cast<std::uint32_t>(-value);
    } else {
        n = static_cast<std::uint32_t>(value);
    }
    char digits[10];
    char* end = digits + sizeof digits;
    char* d = end;
    while (n >= 100) {
        const std::uint32_t pair = (n % 100) * 2;
        n /= 100;
        *--d = kDigitPairs[pair + 1];
        *--d = kDigitPairs[pair];
    }
    if (n >= 10) {
        *--d = kDigitPairs[n * 2 + 1];
        *--d = kDigitPairs[n * 2];
    } else {
        *--d = static_cast<char>('0' + n);
    }
    const std::size_t len = static_cast<std::size_t>(end - d);
    std::memcpy(p, d, len);
    p += len;
    std::memcpy(p, ".000000", 7);
    return static_cast<std::size_t>(p + 7 - out);
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Failures already reported, per path, so that a missing directory does not
// put two records into the log for every capture.
class FailureMemory {
public:
    bool firstReport(const std::string& path, int err) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& slot : slots_)
            if (slot.used && slot.path == path) {
                if (slot.err == err) return false;
                slot.err = err;
                return true;
            }
        Slot& slot = slots_[next_];
        next_ = (next_ + 1) % kSlots;
        slot = Slot{true, path, err};
        any_.store(true, std::memory_order_relaxed);
        return true;
    }
    void succeeded(const std::string& path) {
        if (!any_.load(std::memory_order_relaxed)) return;
        std::lock_guard<std::mutex> lock(mutex_);
        bool any = false;
        for (auto& slot : slots_) {
            if (slot.used && slot.path == path) slot.used = false;
            any = any || slot.used;
        }
        any_.store(any, std::memory_order_relaxed);
    }

private:
    static constexpr std::size_t kSlots = 4;
    struct Slot {
        bool used = false;
        std::string path;
        int err = 0;
    };
    std::mutex mutex_;
    Slot slots_[kSlots];
    std::size_t next_ = 0;
    std::atomic<bool> any_{false};
};

FailureMemory& failures() {
    static FailureMemory memory;
    return memory;
}

bool fail(const std::string& path, const char* what, int err) {
    if (failures().firstReport(path, err))
        LOG(error) << "WriteCaptureDump(): cannot " << what << " " << path << ": "
                   << std::strerror(err);
    return false;
}

}  // namespace

std::size_t FormatFixed6(double value, char* out) {
    // -0.0 prints as "-0.000000": leave it to snprintf with the other
    // non-integral cases.
    if (value > -kIntegralBound && value < kIntegralBound && value == std::trunc(value) &&
        !(value == 0.0 && std::signbit(value)))
        return formatIntegral(value, out);
    const int n = std::snprintf(out, kMaxFormattedDouble, "%f", value);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool WriteCaptureDump(const std::string& path, const double* values, std::size_t count) {
    // The old text is overwritten in place and cut to the new length
    // afterwards. Truncating to zero first would free and reallocate the
    // blocks on every capture, and makes ext4 flush the file at close.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail(path, "create", errno);

    constexpr std::size_t kBufferSize = 16384;
    char buffer[kBufferSize];
    std::size_t used = 0;
    off_t written = 0;
    bool ok = true;
    auto flush = [&] {
        ok = writeAll(fd, buffer, used);
        written += static_cast<off_t>(used);
        used = 0;
    };
    for (std::size_t k = 0; k < count && ok; ++k) {
        if (kBufferSize - used < kMaxFormattedDouble + 2) flush();
        if (k > 0) buffer[used++] = ',';
        used += FormatFixed6(values[k], buffer + used);
    }
    if (ok) {
        buffer[used++] = '\n';
        flush();
    }
    struct stat st {};
    if (ok && (::fstat(fd, &st) != 0 ||
               (S_ISREG(st.st_mode) && st.st_size > written && ::ftruncate(fd, written) != 0)))
        ok = false;
    const int writeErr = errno;
    if (::close(fd) != 0 && ok) return fail(path, "write", errno);
    if (!ok) return fail(path, "write", writeErr);
    failures().succeeded(path);
    return true;
}

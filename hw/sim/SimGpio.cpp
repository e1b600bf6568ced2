// Simulated GPIO chips: a directory per chip, a small file per line (layout
// in hw/SimBoard.hpp).

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "TextSafety.hpp"
#include "hw/Gpio.hpp"
#include "hw/SimBoard.hpp"

namespace zr::hw {
namespace {

// `what` names a file of the board: escaped for the log it ends up in.
[[noreturn]] void fail(int err, const std::string& what) {
    // Uses the `err` passed in rather than errno, so callers can give a fixed code such as EIO or
    // EINVAL.
    throw std::system_error(err, std::generic_category(), zr::text::forLog(what));
}

// The file's text without surrounding white space; nothing when it cannot be read.
bool readTrimmed(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    const auto first = out.find_first_not_of(" \t\r\n");
    const auto last = out.find_last_not_of(" \t\r\n");
    out = first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
    return true;
}

class SimGpioLine : public IGpioLine {
public:
    SimGpioLine(std::string file, unsigned offset, std::string consumer, bool activeLow)
        : file_(std::move(file)),
          offset_(offset),
          consumer_(std::move(consumer)),
          activeLow_(activeLow) {}
    // Removing the .request file marks the line released. The line<K> file stays behind, holding
    // its last level, and an unlink failure is ignored.
    ~SimGpioLine() override { ::unlink((file_ + ".request").c_str()); }
    // Copying is deleted because a copy's destructor would remove the request record while the
    // original still holds the line.
    SimGpioLine(const SimGpioLine&) = delete;
    SimGpioLine& operator=(const SimGpioLine&) = delete;

    int getValue() override {
        std::string text;
        // A failed stream open need not set errno, so 0 is replaced by EIO.
        if (!readTrimmed(file_, text)) fail(errno ? errno : EIO, "read " + file_);
        if (text != "0" && text != "1") fail(EIO, "read " + file_ + ": not a level");
        const int level = text == "1" ? 1 : 0;
        // The file holds the pin level, so for an active-low line a pin at "0" reads as 1.
        return activeLow_ ? 1 - level : level;
    }

    void setValue(int value) override {
        // The level is the value XOR activeLow. Outputs are always built with activeLow false, so
        // value 1 writes "1".
        const int level = (value != 0) != activeLow_ ? 1 : 0;
        sim::replaceFile(file_, std::to_string(level));
    }

    std::string name() const override { return "line" + std::to_string(offset_); }
    std::string consumer() const override { return consumer_; }

private:
    std::string file_;
    unsigned offset_;
    std::string consumer_;
    bool activeLow_;
};

class SimGpioChip : public IGpioChip {
public:
    explicit SimGpioChip(const std::string& dir) : dir_(dir) {
        std::string text;
        // A chip without a readable lines file cannot be opened. ENOENT stands in when errno is
        // unset.
        if (!readTrimmed(dir_ + "/lines", text)) fail(errno ? errno : ENOENT, "open " + dir_);
        try {
            std::size_t used = 0;
            // A count such as "16x" stops at used = 2 and is rejected. "-1" wraps to a huge value
            // and fails the 65535 limit. Text with no digits throws from stoul; every case becomes
            // EINVAL.
            const unsigned long n = std::stoul(text, &used);
            if (used != text.size() || n > 65535) throw std::invalid_argument(text);
            lines_ = static_cast<unsigned>(n);
        } catch (const std::exception&) {
            fail(EINVAL, "open " + dir_ + ": bad line count");
        }
    }

    unsigned numLines() const override { return lines_; }

    std::unique_ptr<IGpioLine> requestInput(unsigned offset, const std::string& consumer,
                                            bool activeLow) override {
        const std::string file = lineFile(offset);
        struct stat st {};
        // The file is created only when missing, at the inactive pin level: "1" for active-low,
        // "0" otherwise. An existing level is kept, so a test can preset it.
        if (::stat(file.c_str(), &st) != 0) sim::replaceFile(file, activeLow ? "1" : "0");
        // The record looks like "input active-low <consumer>" or "input <consumer>". It is
        // rewritten on every request.
        sim::replaceFile(file + ".request",
                         std::string("input ") + (activeLow ? "active-low " : "") + consumer);
        return std::make_unique<SimGpioLine>(file, offset, consumer, activeLow);
    }

    std::unique_ptr<IGpioLine> requestOutput(unsigned offset, const std::string& consumer,
                                             int defaultValue) override {
        const std::string file = lineFile(offset);
        // An output's level is always overwritten with the default before its request record
        // appears.
        sim::replaceFile(file, defaultValue != 0 ? "1" : "0");
        sim::replaceFile(file + ".request", "output " + consumer);
        return std::make_unique<SimGpioLine>(file, offset, consumer, false);
    }

private:
    std::string lineFile(unsigned offset) const {
        // Offsets are checked against the count read at open. With "16", offsets 0..15 are valid.
        if (offset >= lines_) {
            fail(EINVAL, "line " + std::to_string(offset) + " of " + dir_ + ": no such line");
        }
        return dir_ + "/line" + std::to_string(offset);
    }

    std::string dir_;
    unsigned lines_ = 0;
};

}  // namespace

// `path` is the chip directory. Construction throws when its lines file is missing or malformed.
std::unique_ptr<IGpioChip> openSimGpioChip(const std::string& path) {
    return std::make_unique<SimGpioChip>(path);
}

}  // namespace zr::hw

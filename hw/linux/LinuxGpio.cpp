// GPIO through libgpiod's C++ binding (v1). It raises std::system_error itself.

#include <gpiod.hpp>

#include <cerrno>
#include <system_error>

#include "hw/Gpio.hpp"

namespace zr::hw {
namespace {

// Owns one requested libgpiod line. Destroying the wrapper ends the request, so callers hold the
// returned pointer for as long as they need the line.
class LinuxGpioLine : public IGpioLine {
public:
    explicit LinuxGpioLine(gpiod::line line) : line_(std::move(line)) {}
    // release() may throw. Letting that escape a destructor, which is noexcept by default, would
    // terminate the program, so the error is swallowed.
    ~LinuxGpioLine() override {
        try {
            line_.release();
        } catch (...) {
            // Closing the chip frees the request anyway.
        }
    }
    // With FLAG_ACTIVE_LOW set at request time, libgpiod inverts the pin level here, so callers
    // see the logical value.
    int getValue() override { return line_.get_value(); }
    void setValue(int value) override { line_.set_value(value); }
    std::string name() const override { return line_.name(); }
    std::string consumer() const override { return line_.consumer(); }

private:
    gpiod::line line_;  // keeps its chip open
};

class LinuxGpioChip : public IGpioChip {
public:
    // OPEN_BY_PATH means `path` must name the device node itself. A failed open throws from the
    // gpiod::chip constructor.
    explicit LinuxGpioChip(const std::string& path) : chip_(path, gpiod::chip::OPEN_BY_PATH) {}
    unsigned numLines() const override { return chip_.num_lines(); }

    std::unique_ptr<IGpioLine> requestInput(unsigned offset, const std::string& consumer,
                                            bool activeLow) override {
        gpiod::line line = lineAt(offset);
        // Flags start empty. Active-low replaces them with FLAG_ACTIVE_LOW. The 0 passed to
        // request() is a default value, which libgpiod only applies to outputs.
        gpiod::line_request request{consumer, gpiod::line_request::DIRECTION_INPUT, {}};
        if (activeLow) request.flags = gpiod::line_request::FLAG_ACTIVE_LOW;
        line.request(request, 0);
        return std::make_unique<LinuxGpioLine>(line);
    }

    std::unique_ptr<IGpioLine> requestOutput(unsigned offset, const std::string& consumer,
                                             int defaultValue) override {
        gpiod::line line = lineAt(offset);
        // `defaultValue` is the level the line drives as soon as the request takes effect, before
        // any setValue().
        line.request({consumer, gpiod::line_request::DIRECTION_OUTPUT, {}}, defaultValue);
        return std::make_unique<LinuxGpioLine>(line);
    }

private:
    // The library reports a missing line as std::out_of_range; callers expect
    // the system error of every other GPIO failure.
    gpiod::line lineAt(unsigned offset) const {
        // For a 16-line chip, offsets 0..15 pass and 16 gives EINVAL here, instead of the
        // library's std::out_of_range.
        if (offset >= chip_.num_lines()) {
            throw std::system_error(EINVAL, std::generic_category(),
                                    "GPIO line " + std::to_string(offset) + ": no such line");
        }
        return chip_.get_line(offset);
    }

    gpiod::chip chip_;
};

}  // namespace

std::unique_ptr<IGpioChip> openLinuxGpioChip(const std::string& path) {
    return std::make_unique<LinuxGpioChip>(path);
}

}  // namespace zr::hw

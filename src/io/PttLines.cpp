/*
 * Requests the first `count` lines of a GPIO chip as inputs and reads them by index; reads answer
 * -1 instead of throwing when the index is bad or reading the line fails.
 */
#include "io/PttLines.hpp"

#include <stdexcept>
#include <system_error>

#include "Logger.hpp"

PttLines::PttLines(const std::string& chipPath, unsigned count)
    : chip_(zr::hw::openGpioChip(chipPath)), lines_(count) {
    LOG(debug) << "PttLines()";
    const unsigned available = chip_->numLines();
    if (available != count) {
        LOG(warning)
            << "PttLines(): Requested number of PTT lines != available number of PTT lines";
        // Requesting fewer lines than the chip has only warns; requesting more throws before any
        // line is requested.
        if (count > available) {
            throw std::invalid_argument(
                "PttLines(): More gpio lines requested than present on expander chip");
        }
    }
    for (unsigned i = 0; i < count; ++i) {
        lines_[i] = chip_->requestInput(i, "davidad", true);
        LOG(debug) << "Gpio line: " << lines_[i]->name() << ", consumer: " << lines_[i]->consumer();
        // Reads each line once as it is requested, discarding the value, between two logs of the
        // line's name and consumer.
        GetValue(static_cast<std::uint8_t>(i));
        LOG(debug) << "Gpio line: " << lines_[i]->name() << ", consumer: " << lines_[i]->consumer();
    }
}

PttLines::~PttLines() {
    LOG(debug) << "~PttLines()";
    // Lines are released before the chip they came from.
    lines_.clear();
    chip_.reset();
}

int PttLines::GetValue(std::uint8_t index) {
    if (index >= lines_.size() || !lines_[index]) {
        LOG(error) << "PttLines::GetValue(): Invalid line index " << static_cast<unsigned>(index)
                   << ", lines: " << lines_.size();
        return -1;
    }
    try {
        return lines_[index]->getValue();
    } catch (const std::system_error& e) {
        LOG(error) << "Caught system_error with code " << e.code() << " meaning " << e.what();
        return -1;
    }
}

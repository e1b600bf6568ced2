#pragma once
// The PTT input lines of the expander board's GPIO chip, lines 0..count-1,
// requested as active-low inputs (a line reads 1 while its pin is low).
// The chip path is the system name, resolved when opened.

#include <memory>
#include <string>
#include <vector>

#include "hw/Gpio.hpp"
#include "io/IExpander.hpp"

class PttLines : public IExpander {
public:
    // Throws std::invalid_argument when the chip has fewer lines than asked
    // for, std::system_error when the chip or a line cannot be had.
    PttLines(const std::string& chipPath, unsigned count);
    ~PttLines() override;
    PttLines(const PttLines&) = delete;
    PttLines& operator=(const PttLines&) = delete;

    // 0 or 1; -1 when the line cannot be read or `index` is not one of the
    // requested lines (the index comes from a setting).
    int GetValue(std::uint8_t index) override;

private:
    std::unique_ptr<zr::hw::IGpioChip> chip_;
    std::vector<std::unique_ptr<zr::hw::IGpioLine>> lines_;
};

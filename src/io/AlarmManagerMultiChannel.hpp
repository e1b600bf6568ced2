#pragma once
// The expander board's alarm outputs: line 116 of "/dev/gpiochip0" follows
// the hca1 count, line 118 the hca2 count, and the alarm LED blinks while any
// alarm is active. Paths are system names, resolved when opened.

#include <memory>

#include "hw/Gpio.hpp"
#include "io/AlarmManagerBase.hpp"

class AlarmManagerMultiChannel : public AlarmManagerBase {
public:
    static constexpr unsigned kAlarmLine1 = 116;
    static constexpr unsigned kAlarmLine2 = 118;

    // Throws std::system_error when the chip or a line cannot be had.
    AlarmManagerMultiChannel();
    ~AlarmManagerMultiChannel() override;

protected:
    void UpdateLines() override;

private:
    // False when the trigger file cannot be opened.
    bool UpdateLed();

    const char* const ledTriggerPath_;
    const char* const chipPath_;
    std::unique_ptr<zr::hw::IGpioChip> chip_;
    std::unique_ptr<zr::hw::IGpioLine> alarmLine1_;
    std::unique_ptr<zr::hw::IGpioLine> alarmLine2_;
};

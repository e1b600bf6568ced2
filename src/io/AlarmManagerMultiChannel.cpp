#include "io/AlarmManagerMultiChannel.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Logger.hpp"
#include "Paths.hpp"

AlarmManagerMultiChannel::AlarmManagerMultiChannel()
    : ledTriggerPath_(zr::paths::kAlarmLedTrigger),
      chipPath_(zr::paths::kAlarmGpioChip),
      chip_(zr::hw::openGpioChip(chipPath_)) {
    alarmLine1_ = chip_->requestOutput(kAlarmLine1, "davidad_alrm1", 0);
    alarmLine1_->setValue(0);
    alarmLine2_ = chip_->requestOutput(kAlarmLine2, "davidad_alrm2", 0);
    alarmLine2_->setValue(0);
}

AlarmManagerMultiChannel::~AlarmManagerMultiChannel() {
    alarmLine1_.reset();
    alarmLine2_.reset();
    chip_.reset();
}

void AlarmManagerMultiChannel::UpdateLines() {
    alarmLine1_->setValue(hca1_alarm_count > 0 ? 1 : 0);
    alarmLine2_->setValue(hca2_alarm_count > 0 ? 1 : 0);
    if (!UpdateLed()) {
        LOG(error) << "AlarmManagerMultiChannel::UpdateLed(): Unable to open the LED trigger file.";
    }
}

bool AlarmManagerMultiChannel::UpdateLed() {
    // The trigger is a sysfs attribute: it must exist, never create it. It is
    // truncated only when a value is written, so that a plain file standing
    // in for it keeps its value between changes.
    const std::string path = zr::paths::resolve(ledTriggerPath_);
    const bool wanted = active_alarm_count > 0;
    const bool change = wanted != led_on;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (change ? O_TRUNC : 0));
    if (fd < 0) return false;
    if (change) {
        const std::string value = wanted ? "timer" : "none";
        ssize_t n;
        do {
            n = ::write(fd, value.data(), value.size());
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(value.size())) {
            led_on = wanted;
        } else {
            // led_on keeps the old state, so the next update tries again.
            LOG(error) << "AlarmManagerMultiChannel::UpdateLed(): Unable to write \"" << value
                       << "\" to the LED trigger file.";
        }
    }
    ::close(fd);
    return true;
}

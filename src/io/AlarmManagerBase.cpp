/*
 * Turns the edges of individual alarm sources into three running counts (all alarms, the hca1
 * group and the hca2 group) and, after each change, has the subclass's UpdateLines set the outputs
 * while the lock is still held. A source in mode all counts in both groups. A reset zeroes every
 * count and refreshes the outputs the same way; the getters read one count under the same lock.
 */
#include "io/AlarmManagerBase.hpp"

#include "Logger.hpp"

AlarmManagerBase::AlarmManagerBase() = default;

void AlarmManagerBase::UpdateOutputs(bool newState, bool oldState, AlarmEnable mode) {
    // Equal states carry no edge, so repeating a state never counts it twice.
    if (mode == AlarmEnable::disabled || newState == oldState) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const bool hca1 = mode == AlarmEnable::hca1 || mode == AlarmEnable::all;
    const bool hca2 = mode == AlarmEnable::hca2 || mode == AlarmEnable::all;
    if (newState) {
        if (++active_alarm_count > max_alarm_count) {
            LOG(warning) << "Too many active alarms! active_alarm_count = " << active_alarm_count;
        }
        if (hca1 && ++hca1_alarm_count > max_alarm_count) {
            LOG(warning) << "Too many active alarms! hca1_alarm_count = " << hca1_alarm_count;
        }
        if (hca2 && ++hca2_alarm_count > max_alarm_count) {
            LOG(warning) << "Too many active alarms! hca2_alarm_count = " << hca2_alarm_count;
        }
    } else {
        if (--active_alarm_count < 0) {
            LOG(error) << "Too few active alarms! active_alarm_count = " << active_alarm_count;
        }
        if (hca1 && --hca1_alarm_count < 0) {
            LOG(error) << "Too few active alarms! hca1_alarm_count = " << hca1_alarm_count;
        }
        if (hca2 && --hca2_alarm_count < 0) {
            LOG(error) << "Too few active alarms! hca2_alarm_count = " << hca2_alarm_count;
        }
    }
    // Inside the lock, so a reset cannot fall between a count change and its output update.
    UpdateLines();
}

void AlarmManagerBase::ResetAlarmCounts() {
    std::lock_guard<std::mutex> lock(mutex_);
    hca1_alarm_count = 0;
    hca2_alarm_count = 0;
    active_alarm_count = 0;
    UpdateLines();
}

std::int32_t AlarmManagerBase::activeAlarmCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_alarm_count;
}

std::int32_t AlarmManagerBase::hca1AlarmCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hca1_alarm_count;
}

std::int32_t AlarmManagerBase::hca2AlarmCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hca2_alarm_count;
}

#pragma once
// Counts the active alarms of each alarm output group from the edges of the
// individual alarm states, and has the outputs follow the counts.

#include <cstdint>
#include <mutex>

#include "config/AlarmEnums.hpp"

class AlarmManagerBase {
public:
    AlarmManagerBase();
    virtual ~AlarmManagerBase() = default;
    AlarmManagerBase(const AlarmManagerBase&) = delete;
    AlarmManagerBase& operator=(const AlarmManagerBase&) = delete;

    // One edge of one alarm source in its output group `mode`. Nothing happens
    // for a disabled source or when the state did not change.
    void UpdateOutputs(bool newState, bool oldState, AlarmEnable mode);
    void ResetAlarmCounts();

    std::int32_t activeAlarmCount() const;
    std::int32_t hca1AlarmCount() const;
    std::int32_t hca2AlarmCount() const;

protected:
    // Brings the outputs in line with the counts; called with the counts locked.
    virtual void UpdateLines() = 0;

    const std::int32_t max_alarm_count = 19;
    // Counts are not clamped: a value out of range is logged and kept, so that
    // the later edges still balance.
    std::int32_t hca1_alarm_count = 0;
    std::int32_t hca2_alarm_count = 0;
    std::int32_t active_alarm_count = 0;
    bool led_on = false;

private:
    // The measurement thread counts edges while the D-Bus and main threads
    // reset; each operation with its output update is one step.
    mutable std::mutex mutex_;
};

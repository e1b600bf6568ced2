/*
 * The stopwatch and the threshold checks of one measuring point. Each Check wrapper chooses its
 * reading, comparison, limit, alarm pair, timer and change bit, and passes them to Check. Check
 * deals with a disabled enable, an inactive point and a threshold that is switched off, and then
 * Debounce applies the delay and latch rule. A change of state sets a bit in eventFlags; this code
 * only ever adds bits.
 */
#include "config/BaseSensor.hpp"

#include <ctime>

// Unlike Stop, this also clears the start time; the offset stays until the next Start.
void AlarmTimer::Reset() {
    running_ = false;
    elapsed_ = 0;
    start_ = Clock::time_point{};
}

void AlarmTimer::Start(std::int64_t offsetMs) {
    offset_ = offsetMs;
    running_ = true;
    start_ = now_();
}

void AlarmTimer::Stop() {
    running_ = false;
    elapsed_ = 0;
}

// When stopped, this returns the stored value, which is 0 after Stop or Reset. Example: started
// 1500 ms ago with an offset of 200, it gives 1700.
std::int64_t AlarmTimer::ElapsedMs() {
    if (running_) {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now_() - start_).count();
        elapsed_ = static_cast<std::int64_t>(ns) / 1000000 + offset_;
    }
    return elapsed_;
}

BaseSensor::BaseSensor() {
    // The max-hold time starts as the wall-clock seconds at construction.
    maxHold.time = static_cast<std::int64_t>(std::time(nullptr));
}

void BaseSensor::SetClock(AlarmTimer::NowFn now) {
    vswrMinTimer.SetClock(now);
    vswrMaxTimer.SetClock(now);
    forwardMinTimer.SetClock(now);
    forwardMaxTimer.SetClock(now);
}

void BaseSensor::Debounce(bool condition, AlarmPair& alarm, AlarmTimer& timer, int latchMode,
                          std::uint32_t delayMs) {
    // When the condition matches the state, a pending delay is dropped, so a condition that
    // flickers starts its delay again from zero.
    if (condition == alarm.state) {
        if (timer.IsRunning()) timer.Stop();
        return;
    }
    if (delayMs != 0) {
        if (!timer.IsRunning()) timer.Start(0);
        // With a delay of 500, the first mismatch starts the timer and each later pass returns
        // here until 500 ms have passed.
        if (timer.ElapsedMs() < static_cast<std::int64_t>(delayMs)) return;
    }
    // Latched: raised here, cleared only by a reset or a disabled enable.
    if (latchMode == static_cast<int>(AlarmStatus::unlatched)) {
        alarm.state = condition;
    } else if (!alarm.state) {
        alarm.state = condition;
    }
    timer.Stop();
}

bool BaseSensor::Check(bool condition, double threshold, double limit, int latchMode,
                       AlarmEnable enable, std::uint32_t changeMask, std::uint32_t delayMs,
                       AlarmPair& alarm, AlarmTimer& timer, std::uint32_t bit) {
    // Recorded before any change, so the comparison with state at the end sees only this pass's
    // change.
    alarm.previous = alarm.state;
    if (enable == AlarmEnable::disabled) {
        alarm.state = false;
        alarm.previous = false;
        return false;
    }
    // While inactive, the state is kept and the timer is left as it is.
    if (!active) return alarm.state;
    // A threshold at its limit (or NaN) switches the check off, keeping the state.
    if (!(threshold > limit)) return alarm.state;
    Debounce(condition, alarm, timer, latchMode, delayMs);
    // The bool becomes 0 or 1, so only bit 0 of changeMask matters; a mask of 0x2 never sets a
    // flag.
    if ((changeMask & static_cast<std::uint32_t>(alarm.previous != alarm.state)) != 0) {
        eventFlags |= bit;
    }
    return alarm.state;
}

bool BaseSensor::CheckForwardMin(int latchMode, AlarmEnable enable, std::uint32_t changeMask,
                                 std::uint32_t delayMs, double threshold) {
    return Check(forward < threshold, threshold, 0.0, latchMode, enable, changeMask, delayMs,
                 forwardMinAlarm, forwardMinTimer, kForwardMinChanged);
}

bool BaseSensor::CheckForwardMax(int latchMode, AlarmEnable enable, std::uint32_t changeMask,
                                 std::uint32_t delayMs, double threshold) {
    return Check(forward > threshold, threshold, 0.0, latchMode, enable, changeMask, delayMs,
                 forwardMaxAlarm, forwardMaxTimer, kForwardMaxChanged);
}

bool BaseSensor::CheckVswrMin(int latchMode, AlarmEnable enable, std::uint32_t changeMask,
                              std::uint32_t delayMs, double threshold) {
    // VSWR uses 1.0 as its limit, the lowest VSWR, where forward power uses 0.0.
    return Check(vswr < threshold, threshold, 1.0, latchMode, enable, changeMask, delayMs,
                 vswrMinAlarm, vswrMinTimer, kVswrMinChanged);
}

bool BaseSensor::CheckVswrMax(int latchMode, AlarmEnable enable, std::uint32_t changeMask,
                              std::uint32_t delayMs, double threshold) {
    return Check(vswr > threshold, threshold, 1.0, latchMode, enable, changeMask, delayMs,
                 vswrMaxAlarm, vswrMaxTimer, kVswrMaxChanged);
}

#pragma once
// One measuring point of the alarm logic (an RF channel or the sensor-wide
// totals): the last reading, four threshold alarms with a common delay and
// latch mode, the change bits of a pass and the max-hold record.

#include <chrono>
#include <cstdint>

#include "config/AlarmEnums.hpp"

// Millisecond stopwatch on the monotonic clock. The clock is a plain function
// so that tests can drive the delay without sleeping.
class AlarmTimer {
public:
    using Clock = std::chrono::steady_clock;
    using NowFn = Clock::time_point (*)();

    explicit AlarmTimer(NowFn now = &Clock::now) : now_(now) {}

    void Reset();
    void Start(std::int64_t offsetMs);
    void Stop();
    bool IsRunning() const { return running_; }
    // While running: the time since Start plus the offset (also stored).
    std::int64_t ElapsedMs();

    void SetClock(NowFn now) { now_ = now; }

private:
    bool running_ = false;
    std::int64_t elapsed_ = 0;
    std::int64_t offset_ = 0;
    Clock::time_point start_{};
    NowFn now_;
};

// An alarm (or the PTT-derived active state): its value after the last
// evaluation and the value before it.
struct AlarmPair {
    bool state = false;
    bool previous = false;
};

// The peak of the current or last max-hold episode. The time is seconds since
// the epoch, 64-bit so that it survives 2038.
struct MaxHoldData {
    double forward = 0.0;
    double reflected = 0.0;
    double vswr = 0.0;
    std::int64_t time = 0;
};

class BaseSensor {
public:
    // Change bits of eventFlags; they travel as the last byte of DataAvailable.
    static constexpr std::uint32_t kVswrMinChanged = 0x1;
    static constexpr std::uint32_t kVswrMaxChanged = 0x2;
    static constexpr std::uint32_t kForwardMinChanged = 0x4;
    static constexpr std::uint32_t kForwardMaxChanged = 0x8;
    static constexpr std::uint32_t kPttChanged = 0x10;

    BaseSensor();
    virtual ~BaseSensor() = default;
    BaseSensor(const BaseSensor&) = default;
    BaseSensor& operator=(const BaseSensor&) = default;

    // latchMode: 1 (unlatched) lets the alarm follow the condition, any other
    // value holds it once raised. Only bit 0 of changeMask counts.
    bool CheckForwardMin(int latchMode, AlarmEnable enable, std::uint32_t changeMask,
                         std::uint32_t delayMs, double threshold);
    bool CheckForwardMax(int latchMode, AlarmEnable enable, std::uint32_t changeMask,
                         std::uint32_t delayMs, double threshold);
    bool CheckVswrMin(int latchMode, AlarmEnable enable, std::uint32_t changeMask,
                      std::uint32_t delayMs, double threshold);
    bool CheckVswrMax(int latchMode, AlarmEnable enable, std::uint32_t changeMask,
                      std::uint32_t delayMs, double threshold);

    // The delay and latch rule shared by the four checks.
    static void Debounce(bool condition, AlarmPair& alarm, AlarmTimer& timer, int latchMode,
                         std::uint32_t delayMs);

    // Drives the four delay timers from another clock (tests).
    void SetClock(AlarmTimer::NowFn now);

    MaxHoldData maxHold;
    AlarmTimer vswrMinTimer;
    AlarmTimer vswrMaxTimer;
    AlarmTimer forwardMinTimer;
    AlarmTimer forwardMaxTimer;
    std::uint32_t eventFlags = 0;
    AlarmPair pttActive;  // state = current PTT-derived active state
    double forward = 0.0;
    double reflected = 0.0;
    double vswr = 1.0;
    bool active = false;
    AlarmPair forwardMinAlarm;
    AlarmPair forwardMaxAlarm;
    AlarmPair vswrMinAlarm;
    AlarmPair vswrMaxAlarm;

private:
    bool Check(bool condition, double threshold, double limit, int latchMode, AlarmEnable enable,
               std::uint32_t changeMask, std::uint32_t delayMs, AlarmPair& alarm, AlarmTimer& timer,
               std::uint32_t bit);
};

// The measurement engine: construction, the measurement passes, the totals
// and the publishing of readings; and the operations through which keys,
// D-Bus clients and the settings server act on it between passes.

#include "sensor/MultiChannelSensor.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>

#include "Config.hpp"
#include "FileUtil.hpp"
#include "Logger.hpp"
#include "Paths.hpp"
#include "TextSafety.hpp"
#include "rf/SignalPower.hpp"

namespace {

namespace mc = zrx::multichannel;
using mc::SettingsMultiChannel;

// The pause after a pass while channel 1 is disabled.
constexpr auto kIdlePause = std::chrono::milliseconds(100);
// After a failed pass; doubled while passes keep failing, so a broken front
// end neither spins the CPU nor floods the log.
constexpr auto kFailurePause = std::chrono::milliseconds(100);
// From 100 ms the failure pause runs 200, 400, 800, 1600 and 3200, then holds at 5000 ms; one good
// pass resets it.
constexpr auto kLongestFailurePause = std::chrono::seconds(5);

// The key event value that callRet and SetUserInputValue drop.
constexpr std::uint8_t kKeyRepeat = 2;

// Serves both a channel and the totals, since the sensor itself is a BaseSensor.
bool anyAlarm(const BaseSensor& s) {
    return s.forwardMaxAlarm.state || s.forwardMinAlarm.state || s.vswrMaxAlarm.state ||
           s.vswrMinAlarm.state;
}

bool anyPreviousAlarm(const BaseSensor& s) {
    return s.forwardMaxAlarm.previous || s.forwardMinAlarm.previous || s.vswrMaxAlarm.previous ||
           s.vswrMinAlarm.previous;
}

// Settings that every check of a pass uses, taken once per step.
struct AlarmSettings {
    int latchMode;
    std::uint32_t changeMask;
    std::uint32_t delayMs;
};

// changeMask is 1 when SNMP traps are enabled and 0 otherwise; latchMode is the AlarmStatus value
// as an int.
AlarmSettings alarmSettingsOf(const SettingsMultiChannel& s) {
    return {static_cast<int>(s.AlarmStatus), s.SNMPTrapsEnabled ? 1u : 0u,
            static_cast<std::uint32_t>(s.AlarmDelay)};
}

bool isLatched(const SettingsMultiChannel& s) {
    return s.AlarmStatus == AlarmStatus::latched;
}

}  // namespace

// Sets the filter, loads the saved settings, then takes the initial key state, so the first pass
// starts from the keys as they stand; the alarm flags start cleared.
MultiChannelSensor::MultiChannelSensor(boost::shared_ptr<IDevice> dev, CalData* calibration,
                                       sdbus::IConnection& connection,
                                       const std::string& objectPath,
                                       const std::string& settingsFile,
                                       std::shared_ptr<AlarmManagerBase> alarms,
                                       KeyStateReader keyState)
    : DbusSettingsManagerMultiChannel(connection, objectPath, calibration, settingsFile),
      DbusADCManager(connection, objectPath),
      BaseSensor(),
      eventCallbackBase(kPttCode),
      device(std::move(dev)),
      alarmManager(std::move(alarms)) {
    dataSignalEnabled = true;
    // The receiver gives NaN without a band-pass table, so one is in place before any pass selects
    // a channel's own.
    SetFilterTable(BandPass25Taps);
    read_user_settings();

    // An empty reader skips the initial key state; the PTT and input states from the settings
    // stay.
    if (keyState) {
        const auto& cal = static_cast<const CalDataMultiChannel&>(*cal_data);
        // A state that cannot be read (negative) is no key state: the
        // channels and inputs keep the ones of the settings.
        if (!cal.Expander_Board) {
            const int ptt = keyState(kPttCode);
            if (ptt >= 0) callRet(ptt);
        } else {
            const int input1 = keyState(kUserInput1Code);
            const int input2 = keyState(kUserInput2Code);
            // settingsMutex guards the inputs; callRet takes the mutex itself, so the other branch
            // must not hold it.
            std::lock_guard<std::mutex> lock(settingsMutex);
            if (input1 >= 0) settings.UserInputs[0].InputEvent(input1);
            if (input2 >= 0) settings.UserInputs[1].InputEvent(input2);
        }
    }
    maxHoldPending = false;
    noLowPowerZeroing = false;
    // Taken for latchedAlarm, which getLatchedAlarm reads under the same mutex.
    std::lock_guard<std::mutex> lock(settingsMutex);
    latchedAlarm = false;
}

MultiChannelSensor::~MultiChannelSensor() {
    // Drops this sensor's shares in the alarm manager and the device; any other holder keeps them
    // alive.
    alarmManager.reset();
    device.reset();
}

// ---------------------------------------------------------------- the passes

void MultiChannelSensor::MeasurementLoop() {
    // Runs forever. An exception thrown by a pass is logged and answered with a growing pause, and
    // the next pass starts anew.
    auto failurePause = kFailurePause;
    for (;;) {
        try {
            MeasureAllChannels();
            failurePause = kFailurePause;
        } catch (const std::exception& e) {
            LOG(error) << "MeasurementLoop: measurement pass failed: " << e.what();
            std::this_thread::sleep_for(failurePause);
            failurePause =
                std::min<std::chrono::milliseconds>(failurePause * 2, kLongestFailurePause);
        }
        bool firstEnabled;
        {
            std::lock_guard<std::mutex> lock(settingsMutex);
            // Read under the lock because clients may rewrite the channel settings between passes.
            firstEnabled = settings.Channels[0].ChEnabled;
        }
        // Only channel 1's enable decides this pause; with it off, the pause follows every pass,
        // whatever the other channels do.
        if (!firstEnabled) std::this_thread::sleep_for(kIdlePause);
    }
}

void MultiChannelSensor::MeasureAllChannels() {
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        // The totals and event flags are rebuilt every pass from the channels that count.
        BaseSensor::forward = 0.0;
        BaseSensor::reflected = 0.0;
        eventFlags = 0;
        active = false;
    }

    for (std::uint32_t i = 0; i < zrx::multichannel::kChannelCount; ++i) {
        bool enabled;
        std::uint32_t frequency;
        ChannelBandwidth bandwidth;
        {
            // Enabled, frequency and bandwidth hold for the whole step, even
            // when a client rewrites the channel meanwhile.
            std::lock_guard<std::mutex> lock(settingsMutex);
            const mc::Channel& ch = settings.Channels[i];
            enabled = ch.ChEnabled;
            frequency = ch.ChFrequency;
            bandwidth = ch.ChBandwidth;
        }
        if (!enabled) continue;

        // The channel's bandwidth table is selected before the capture so that MeasureChannel's
        // readings use it; MeasureChannel then tunes again to the limited frequency.
        SetDeviceFrequency(frequency);
        SelectFilter(bandwidth);
        MeasureChannel(frequency);
        // Computed outside the lock from the readings this step just made.
        const double vswr = ComputeVswr(forwardPower, reflectedPower);

        {
            std::lock_guard<std::mutex> lock(settingsMutex);
            mc::Channel& ch = settings.Channels[i];
            // Cleared each step, so a PTT-change flag shows in one record only.
            ch.eventFlags = 0;
            ch.SetMeasurement(forwardPower, reflectedPower, vswr);
            // Decides ch.active, which the totals below depend on.
            UpdateActiveState(ch);
            // A failed capture (NaN) keeps the channel's own record and rule,
            // but must not make the totals NaN, nor count as a reading there.
            const bool counts =
                ch.active && !std::isnan(forwardPower) && !std::isnan(reflectedPower);
            active = active || counts;
            if (counts) {
                BaseSensor::forward += forwardPower;
                BaseSensor::reflected += reflectedPower;
            }
            const AlarmSettings a = alarmSettingsOf(settings);
            // ORed so that one channel's alarm is not undone by the next. Outside latched mode it
            // is cleared right after, so it persists only while latched, until resetAlarm.
            latchedAlarm = ch.CheckAlarms(a.latchMode, a.changeMask, a.delayMs) || latchedAlarm;
            // Overwritten for each channel and consumed for the same channel at the end of this
            // step.
            maxHoldPending = ch.CheckMaxHold();
            if (!isLatched(settings)) latchedAlarm = false;
            if (alarmManager) {
                // The outputs are driven once per channel, then for each selected user input and
                // for the totals.
                alarmManager->UpdateOutputs(anyAlarm(ch), anyPreviousAlarm(ch), ch.ChAlarmEnable);
            }
        }
        // Channel records are numbered from 1; number 0 is the totals, published after the loop.
        if (dataSignalEnabled.load()) PublishData(i + 1);
        if (maxHoldPending) PublishThresholdMeasurement(i);
    }

    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        for (mc::UserInputSettings& input : settings.UserInputs) {
            // A select of 0 leaves the input out of alarms and traps.
            if (input.UserInputSelect == 0) continue;
            latchedAlarm = input.ShiftAlarmState() || latchedAlarm;
            if (!isLatched(settings)) latchedAlarm = false;
            if (alarmManager) {
                alarmManager->UpdateOutputs(input.alarmState, input.previousAlarmState,
                                            input.UserAlarmEnable);
            }
            // Example: select 1 sets bit 5 and select 3 sets bit 7; the bound keeps the shift
            // defined for any select value.
            const unsigned shift = input.UserInputSelect + 4u;
            // A trap flag is set only on a rising edge of the input's alarm.
            if (!input.previousAlarmState && input.alarmState && settings.SNMPTrapsEnabled &&
                shift < 32u) {
                eventFlags |= 1u << shift;
            }
        }
        // The total VSWR comes from the summed powers, not from the channels' VSWRs: totals of 10
        // and 1 give about 1.92.
        BaseSensor::vswr = ComputeVswr(BaseSensor::forward, BaseSensor::reflected);
        latchedAlarm = EvaluateTotalAlarms() || latchedAlarm;
        if (!isLatched(settings)) latchedAlarm = false;
        if (alarmManager) {
            alarmManager->UpdateOutputs(anyAlarm(*this), anyPreviousAlarm(*this),
                                        settings.AlarmEnable);
        }
    }
    if (dataSignalEnabled.load()) PublishData(0);
}

// Called with settingsMutex held.
void MultiChannelSensor::UpdateActiveState(mc::Channel& channel) {
    // With a PTT line set, activity follows the line; otherwise the forward reading must exceed
    // MinSignalThreshold, which a NaN reading never does.
    bool isActive;
    if (channel.ChPTT != LineMode::disabled) {
        isActive = channel.pttActive.state;
    } else {
        isActive = channel.forward > settings.MinSignalThreshold;
    }
    channel.active = isActive;
    // previous is brought up to date right after, so each change raises the flag in one pass only.
    if (channel.pttActive.state != channel.pttActive.previous && settings.SNMPTrapsEnabled) {
        channel.eventFlags |= kPttChanged;
    }
    channel.pttActive.previous = channel.pttActive.state;
}

// Called with settingsMutex held.
bool MultiChannelSensor::EvaluateTotalAlarms() {
    // The four checks are stored before they are combined, so each runs every pass; combining the
    // calls with || directly would skip the later ones once one is true.
    const AlarmSettings a = alarmSettingsOf(settings);
    const bool fMin = CheckForwardMin(a.latchMode, settings.AlarmEnable, a.changeMask, a.delayMs,
                                      settings.AlarmForwardMin);
    const bool fMax = CheckForwardMax(a.latchMode, settings.AlarmEnable, a.changeMask, a.delayMs,
                                      settings.AlarmForwardMax);
    const bool vMin = CheckVswrMin(a.latchMode, settings.AlarmEnable, a.changeMask, a.delayMs,
                                   settings.AlarmVSWRMin);
    const bool vMax = CheckVswrMax(a.latchMode, settings.AlarmEnable, a.changeMask, a.delayMs,
                                   settings.AlarmVSWRMax);
    return fMin || fMax || vMin || vMax;
}

void MultiChannelSensor::ApplySettings(const SettingsMultiChannel& document) {
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        settings.SensorName = document.SensorName;
        settings.AlarmEnable = document.AlarmEnable;
        settings.AlarmStatus = document.AlarmStatus;
        settings.AlarmForwardMin = document.AlarmForwardMin;
        settings.AlarmForwardMax = document.AlarmForwardMax;
        settings.AlarmVSWRMin = document.AlarmVSWRMin;
        settings.AlarmVSWRMax = document.AlarmVSWRMax;
        settings.MinSignalThreshold = document.MinSignalThreshold;
        settings.PTT = document.PTT;
        settings.SNMPMgrAddr = document.SNMPMgrAddr;
        settings.SNMPTrapsEnabled = document.SNMPTrapsEnabled;
        settings.AlarmDelay = document.AlarmDelay;
        for (std::size_t i = 0; i < zrx::multichannel::kChannelCount; ++i) {
            // Each channel and each input takes the document's values through its own
            // UpdateSettings, not by plain assignment like the fields above.
            settings.Channels[i].UpdateSettings(mc::Channel(document.Channels[i]));
        }
        for (std::size_t i = 0; i < zrx::multichannel::kUserInputCount; ++i) {
            settings.UserInputs[i].UpdateSettings(mc::UserInputSettings(document.UserInputs[i]));
        }
    }
    // Called after the lock is released, because resetAlarm locks settingsMutex itself, and a
    // std::mutex may not be taken twice by one thread.
    resetAlarm();
}

// ---------------------------------------------------------------- publishing

template <typename Emit>
void MultiChannelSensor::EmitSafely(const char* what, Emit emit) {
    // A send that throws is logged and dropped, so a D-Bus failure never ends a measurement pass.
    try {
        emit();
    } catch (const std::exception& e) {
        LOG(error) << "MultiChannelSensor: sending " << what << " failed: " << e.what();
    }
}

// The caller must hold settingsMutex. n runs from 1 to the channel count for a channel and is 0
// for the totals; PublishData checks it.
MeasurementRecord MultiChannelSensor::BuildRecord(std::uint32_t n, double temperature) const {
    if (n == 0) {
        // The totals record carries the two user inputs' alarms and no PTT state; a channel record
        // carries the reverse.
        const auto& in = settings.UserInputs;
        return MeasurementRecord{std::uint8_t{0},       BaseSensor::forward,
                                 BaseSensor::reflected, BaseSensor::vswr,
                                 temperature,           forwardMinAlarm.state,
                                 forwardMaxAlarm.state, vswrMinAlarm.state,
                                 vswrMaxAlarm.state,    in[0].alarmState,
                                 in[1].alarmState,      false,
                                 latchedAlarm,          static_cast<std::uint8_t>(eventFlags)};
    }
    const mc::Channel& ch = settings.Channels[n - 1];
    return MeasurementRecord{static_cast<std::uint8_t>(n),
                             ch.forward,
                             ch.reflected,
                             ch.vswr,
                             temperature,
                             ch.forwardMinAlarm.state,
                             ch.forwardMaxAlarm.state,
                             ch.vswrMinAlarm.state,
                             ch.vswrMaxAlarm.state,
                             false,
                             false,
                             ch.pttActive.state,
                             latchedAlarm,
                             static_cast<std::uint8_t>(ch.eventFlags)};
}

void MultiChannelSensor::PublishData(std::uint32_t n) {
    // An n above the channel count is dropped without a signal.
    if (n > zrx::multichannel::kChannelCount) return;
    double temperature;
    // The temperature is read without settingsMutex, so the hardware access does not block
    // clients; a failure sends NaN in its place.
    try {
        temperature = ReadTemperature();
    } catch (const std::exception& e) {
        LOG(error) << "PublishData: temperature not available: " << e.what();
        temperature = std::nan("");
    }
    MeasurementRecord record;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        record = BuildRecord(n, temperature);
    }
    // Emitted after the lock is released, so the D-Bus send never holds up the measurement or
    // clients.
    EmitSafely("DataAvailable", [&] { emitDataAvailable(record); });
}

void MultiChannelSensor::PublishThresholdMeasurement(std::uint32_t index) {
    // index is 0-based; the record numbers the channel from 1.
    if (index >= zrx::multichannel::kChannelCount) return;
    MaxHoldRecord record;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        const MaxHoldData& peak = settings.Channels[index].maxHold;
        record = MaxHoldRecord{static_cast<std::uint8_t>(index + 1), peak.forward, peak.reflected,
                               peak.vswr, static_cast<std::uint64_t>(peak.time)};
    }
    EmitSafely("LastThresholdMeasurement", [&] { emitLastThresholdMeasurement(record); });
}

void MultiChannelSensor::PublishNetworkReset() {
    EmitSafely("NetworkReset", [&] { emitNetworkReset(); });
}

// ---------------------------------------------------------------- control

void MultiChannelSensor::ToggleDataSignal(const bool& signalMode) {
    // Takes effect at the next publish in the pass.
    dataSignalEnabled = signalMode;
}

void MultiChannelSensor::resetAlarm() {
    std::lock_guard<std::mutex> lock(settingsMutex);
    ResetAlarmsLocked();
}

// The caller must hold settingsMutex. Clears the current alarm states of the totals, each channel
// and each input, and the latch, then the alarm manager's counts.
void MultiChannelSensor::ResetAlarmsLocked() {
    forwardMinAlarm.state = false;
    forwardMaxAlarm.state = false;
    vswrMinAlarm.state = false;
    vswrMaxAlarm.state = false;
    latchedAlarm = false;
    for (mc::Channel& ch : settings.Channels) ch.ResetAlarmState();
    for (mc::UserInputSettings& input : settings.UserInputs) input.ResetAlarmState();
    if (!alarmManager) return;
    try {
        alarmManager->ResetAlarmCounts();
    } catch (const std::exception& e) {
        // The alarm states are cleared; a line that cannot be driven must not
        // end the caller (the D-Bus loop would take the service with it).
        LOG(error) << "resetAlarm: alarm outputs not reset: " << e.what();
    }
}

bool MultiChannelSensor::getLatchedAlarm() const {
    std::lock_guard<std::mutex> lock(settingsMutex);
    return latchedAlarm;
}

void MultiChannelSensor::settings_changed(const std::string& propertyName) {
    // The base handles the property first; only the names below also clear the alarms, so a
    // changed limit or mode starts from no alarm.
    DbusSettingsManager::settings_changed(propertyName);
    static const char* const kResetting[] = {"AlarmEnable",
                                             "AlarmMode",
                                             "ForwardMin",
                                             "ForwardMax",
                                             "VSWRMin",
                                             "VSWRMax",
                                             "Channel",
                                             "UserInputSettings",
                                             "AlarmDelay",
                                             "SNMPTrapsEnable",
                                             "MinSignalThreshold",
                                             "PTTMode"};
    // The match is exact; any other property name leaves the alarms as they are.
    for (const char* name : kResetting) {
        if (propertyName == name) {
            // Clients hear of the change before its reset shows in a record.
            AfterChange([this] { resetAlarm(); });
            return;
        }
    }
}

void MultiChannelSensor::read_user_settings() {
    // A missing file changes nothing; an unreadable or corrupt one has been
    // logged and moved aside, and the settings in force stay.
    const auto document = ReadSettingsDocument();
    if (!document) return;
    SettingsMultiChannel copy;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        zrx::multichannel::from_json(*document, settings);
        // The copy is taken inside the lock and applied outside it, since ApplySettings locks
        // settingsMutex itself.
        copy = settings;
    }
    // Applying the loaded settings also runs each channel's and input's UpdateSettings and resets
    // the alarms.
    ApplySettings(copy);
}

void MultiChannelSensor::callRet(int value) {
    LOG(info) << "MultiChannelSensor::callRet(): val = " << value;
    // An auto-repeat carries no new key state; passing it on would flip the
    // channels of a closed-mode PTT line on every repeat.
    if (value == kKeyRepeat) return;
    const auto& cal = static_cast<const CalDataMultiChannel&>(*cal_data);
    // With an expander board, a value of 0 is ignored.
    if (value == 0 && cal.Expander_Board) return;
    std::lock_guard<std::mutex> lock(settingsMutex);
    for (mc::Channel& ch : settings.Channels) {
        // Every channel receives the event; each channel's PTTEvent decides what it means for its
        // own line.
        ch.PTTEvent(value);
        LOG(info) << "Channel Name: " << zr::text::forLog(ch.ChName)
                  << ", PTT Line: " << static_cast<unsigned>(ch.ChPTTSelect)
                  << ", Channel PTT State: " << (ch.pttActive.state ? 1 : 0);
    }
}

void MultiChannelSensor::SetUserInputValue(std::uint8_t index, int value) {
    if (value == kKeyRepeat) return;
    // index is 0-based; the log names the input 1-based.
    if (index >= zrx::multichannel::kUserInputCount) {
        LOG(error) << "SetUserInputValue: no user input " << static_cast<unsigned>(index) + 1;
        return;
    }
    std::lock_guard<std::mutex> lock(settingsMutex);
    settings.UserInputs[index].InputEvent(value);
}

double MultiChannelSensor::getChannelForwardPower(std::uint32_t index) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    // index is 0-based, unlike the numbers in the published records.
    return settings.Channels.at(index).forward;
}

double MultiChannelSensor::getChannelReflectedPower(std::uint32_t index) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    return settings.Channels.at(index).reflected;
}

double MultiChannelSensor::getChannelVswr(std::uint32_t index) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    return settings.Channels.at(index).vswr;
}

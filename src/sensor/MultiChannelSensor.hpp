#pragma once
// The measurement engine: one object that is the settings server (Manager),
// the Data interface, the sensor-wide totals and the handler of the common
// PTT input. Its measurement thread runs passes over the 16 channels without
// end.
//
// Threads: the measurement thread runs the passes; the D-Bus thread the
// property calls and the Data methods; the main thread the key handlers and
// the factory reload. The live settings with the channels and user inputs,
// the totals and `latchedAlarm` are guarded by the settings server's
// `settingsMutex`. It is never held across a capture, a file write of the
// settings or a D-Bus call; signals are built under it and sent after.

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <sdbus-c++/sdbus-c++.h>
#include <string>

#include "config/AlarmEnums.hpp"
#include "config/BaseSensor.hpp"
#include "config/CalDataMultiChannel.hpp"
#include "config/Records.hpp"
#include "dbus/DbusADCManager.hpp"
#include "dbus/DbusServerMultiChannel.hpp"
#include "io/AlarmManagerBase.hpp"
#include "io/eventCallbackBase.hpp"
#include "rf/IDevice.hpp"

class MultiChannelSensor : public DBusServer::DbusSettingsManagerMultiChannel,
                           public DBusServer::DbusADCManager,
                           public BaseSensor,
                           public eventCallbackBase {
public:
    static constexpr std::uint16_t kPttCode = 262;
    static constexpr std::uint16_t kUserInput1Code = 263;
    static constexpr std::uint16_t kUserInput2Code = 264;

    // Whether a key (by its input code) is held down: 1 or 0, negative when
    // the state cannot be read. It looks at the key's own bit of the
    // key-state bitmap, not at the byte that several keys share.
    using KeyStateReader = std::function<int(std::uint16_t)>;

    // `calibration` must be a CalDataMultiChannel that outlives the sensor.
    // `alarmManager` and `keyState` may be empty (no outputs, no initial key
    // states). Registers Manager and Data on `connection` at `objectPath` and
    // reads the settings file.
    MultiChannelSensor(boost::shared_ptr<IDevice> device, CalData* calibration,
                       sdbus::IConnection& connection, const std::string& objectPath,
                       const std::string& settingsFile,
                       std::shared_ptr<AlarmManagerBase> alarmManager,
                       KeyStateReader keyState);
    ~MultiChannelSensor() override;

    // --- engine ---
    // The measurement thread's body; never returns.
    void MeasurementLoop();
    void MeasureAllChannels();
    void UpdateActiveState(zrx::multichannel::Channel& channel);
    bool EvaluateTotalAlarms();
    void ApplySettings(const zrx::multichannel::SettingsMultiChannel& document);
    void PublishData(std::uint32_t n);
    void PublishThresholdMeasurement(std::uint32_t index);

    // --- control and hooks ---
    void ToggleDataSignal(const bool& signalMode) override;
    void resetAlarm() override;
    void settings_changed(const std::string& propertyName) override;
    void read_user_settings() override;
    void callRet(int value) override;
    void SetUserInputValue(std::uint8_t index, int value);
    void PublishNetworkReset();

    // --- single-channel reading ---
    // One calibrated reading at the channel frequency (held to 100 MHz..1 GHz);
    // results in forwardPower and reflectedPower. A failed capture leaves NaN.
    void MeasureChannel(std::uint32_t frequencyHz);
    // The uncalibrated forward reading; the results stay as they are.
    double MeasureRawForward(std::uint32_t frequencyHz);
    double getForwardPower() const { return forwardPower; }
    double getReflectedPower() const { return reflectedPower; }
    static double ComputeVswr(double forward, double reflected);
    void SelectFilter(ChannelBandwidth bandwidth);
    void SetFilterTable(const double* table);
    const double* getFilterTable() const { return filterTable; }
    double ReadTemperature();
    void SetDeviceFrequency(std::uint32_t frequencyHz);
    void SelectForwardPath();
    void SelectReflectedPath();
    double getChannelForwardPower(std::uint32_t index);
    double getChannelReflectedPower(std::uint32_t index);
    double getChannelVswr(std::uint32_t index);

    bool getLatchedAlarm() const;
    bool isDataSignalEnabled() const { return dataSignalEnabled.load(); }

    // Keep readings below the low-power limit instead of zeroing them (the
    // reflected-power reader).
    bool noLowPowerZeroing = false;

private:
    // Emits a signal; a failure is logged and never ends the calling thread.
    template <typename Emit>
    void EmitSafely(const char* what, Emit emit);
    MeasurementRecord BuildRecord(std::uint32_t n, double temperature) const;
    void ResetAlarmsLocked();

    bool latchedAlarm = false;

public:
    boost::shared_ptr<IDevice> device;
    const double* filterTable = nullptr;
    double forwardPower = 0.0;
    double reflectedPower = 0.0;

private:
    std::atomic<bool> dataSignalEnabled{true};
    bool maxHoldPending = false;
    std::shared_ptr<AlarmManagerBase> alarmManager;
};

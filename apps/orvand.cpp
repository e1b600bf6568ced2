// orvand: the measurement service. Builds every object in a fixed order,
// starts the D-Bus event loop and the measurement thread, then spends the rest
// of the process in the input-event loop on the main thread.

#include <sdbus-c++/sdbus-c++.h>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Config.hpp"
#include "IConfig.hpp"
#include "Logger.hpp"
#include "Paths.hpp"
#include "config/CalDataMultiChannel.hpp"
#include "dbus/EventLoop.hpp"
#include "dbus/ServiceConnection.hpp"
#include "io/AlarmManagerMultiChannel.hpp"
#include "io/AlarmReset.hpp"
#include "io/IOReader.hpp"
#include "io/InputEventDispatcher.hpp"
#include "io/NetReset.hpp"
#include "io/PttLines.hpp"
#include "io/UserInput.hpp"
#include "rf/MultiChannelDevice.hpp"
#include "sensor/LogOptions.hpp"
#include "sensor/MultiChannelSensor.hpp"

namespace {

constexpr const char* kObjectPath = "/com/quorv/Sensor/zr20";
constexpr unsigned kPttLineCount = 16;

// The key handlers and the input-event loop on the main thread; returns
// when the input device fails.
void runInputs(bool expanderBoard, const boost::shared_ptr<MultiChannelSensor>& sensor,
               const std::string& settingsFile, const std::string& defaultSettingsFile,
               const std::string& networkFile, const std::string& defaultNetworkFile) {
    InputEventDispatcher::CallbackList callbacks{sensor};
    if (expanderBoard) {
        callbacks.push_back(
            boost::make_shared<UserInput>(MultiChannelSensor::kUserInput1Code,
                                          [sensor](int v) { sensor->SetUserInputValue(0, v); }));
        callbacks.push_back(
            boost::make_shared<UserInput>(MultiChannelSensor::kUserInput2Code,
                                          [sensor](int v) { sensor->SetUserInputValue(1, v); }));
        callbacks.push_back(
            boost::make_shared<AlarmReset>(265, [sensor] { sensor->resetAlarm(); }));
    }
    callbacks.push_back(boost::make_shared<netReset::NetReset>(
        networkFile, defaultNetworkFile, settingsFile, defaultSettingsFile,
        [sensor, defaultSettingsFile] { sensor->reload_after_reset(defaultSettingsFile); },
        [sensor] { sensor->PublishNetworkReset(); }));

    InputEventDispatcher dispatcher(zr::paths::kInputDevice, callbacks);
    dispatcher.run();
}

int run(int argc, char* argv[]) {
    namespace paths = zr::paths;
    const std::string calibrationFile = paths::kCalData;
    const std::string settingsFile = paths::kSettingsFile;
    const std::string defaultSettingsFile = paths::kDefaultSettingsFile;
    const std::string networkFile = paths::kNetworkFile;
    const std::string defaultNetworkFile = paths::kDefaultNetworkFile;

    // Fails when another process (a second service, a power reader) holds the name.
    const auto connection =
        zr::dbus::connectOwningName(ServiceBusName, "is another orvand or a power reader running?");

    Logger logger;
    logger.addConsoleSink(false);
    logger.addFileSink(paths::kLogFile);

    LogOptions options(argc, argv);
    LOG(info) << "Begin";
    LOG(info) << "Log_Level:" << options.levelName;
    logger.setSeverityFilter(options.level);

    JsonFileReader calibrationSource(calibrationFile);
    CalDataMultiChannel calibration(calibrationSource);

    std::unique_ptr<IExpander> pttExpander;
    std::shared_ptr<AlarmManagerBase> alarmManager;
    if (calibration.Expander_Board) {
        expanderPresent = true;
        pttExpander = std::make_unique<PttLines>(paths::kPttGpioChip, kPttLineCount);
        ReadLineHandler = [expander = pttExpander.get()](std::uint8_t channel) {
            LOG(debug) << "ReadLineHandler: channel = " << static_cast<unsigned>(channel);
            return expander->GetValue(static_cast<std::uint8_t>(channel - 1));
        };
        alarmManager = std::make_shared<AlarmManagerMultiChannel>();
    }

    auto device = boost::make_shared<MultiChannelDevice>(&calibration);
    IOReader ioReader;
    auto keyState = [&ioReader](std::uint16_t code) { return ioReader.GetKeyState(code); };

    auto sensor = boost::make_shared<MultiChannelSensor>(
        device, &calibration, *connection, kObjectPath, settingsFile, alarmManager, keyState);
    // Losing the bus (a bus restart, or the bus dropping us) ends the
    // service with a record and a non-zero status, for systemd to restart
    // it; the measurement thread never ends, so leave at once.
    zr::dbus::startEventLoop(*connection, [](const std::string& reason) {
        LOG(fatal) << "orvand: lost the D-Bus connection: " << reason;
        std::cerr << "orvand: lost the D-Bus connection: " << reason << std::endl;
        std::_Exit(1);
    }).detach();
    std::thread measurement([s = sensor] { s->MeasurementLoop(); });

    try {
        runInputs(calibration.Expander_Board, sensor, settingsFile, defaultSettingsFile,
                  networkFile, defaultNetworkFile);
    } catch (const std::exception& e) {
        // The measurement thread never ends, so unwinding past it would abort
        // without a word: report and leave at once.
        LOG(fatal) << "orvand: " << e.what();
        std::cerr << "orvand: " << e.what() << std::endl;
        std::_Exit(1);
    }

    // The dispatcher stops only when the input device fails; the measurement
    // and the D-Bus loop go on.
    LOG(error) << "Input events are no longer handled";
    measurement.join();
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "orvand: " << e.what() << std::endl;
        return 1;
    }
}

/*
 * RunPowerReader checks that a frequency was given and passes the rest to measure. measure
 * silences logging, claims the service's bus name, reads the calibration file, builds the device
 * and the sensor on it, parses the frequency and then takes one reading, or endless ones, for the
 * mode. Every reading goes through checkedReading and then print, so a NaN or a failed write of
 * standard output becomes an exception. RunPowerReader turns UsageError into kExitUsage and any
 * other std::exception into kExitFailure.
 */
#include "tools/PowerReader.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "Config.hpp"
#include "IConfig.hpp"
#include "Logger.hpp"
#include "Paths.hpp"
#include "config/CalDataMultiChannel.hpp"
#include "dbus/ServiceConnection.hpp"
#include "rf/MultiChannelDevice.hpp"
#include "sensor/MultiChannelSensor.hpp"
#include "tools/ToolSupport.hpp"

namespace zr::tools {
namespace {

constexpr const char* kObjectPath = "/com/quorv/Sensor/zr20";

// A reading that did not happen (a failed capture gives NaN) is never printed
// as a value.
double checkedReading(double value, const char* what, std::uint32_t frequencyHz) {
    // std::isfinite rejects infinities as well as NaN, so neither is ever printed.
    if (!std::isfinite(value)) {
        throw std::runtime_error(std::string("no ") + what + " reading at " +
                                 std::to_string(frequencyHz) +
                                 " Hz: the capture device delivered no record");
    }
    return value;
}

void print(double value) {
    // std::endl flushes the stream, so a write error sets the stream's state here and
    // CheckStandardOutput reports it at once rather than at exit.
    std::cout << value << std::endl;
    CheckStandardOutput();
}

int measure(ReaderMode mode, const std::string& frequencyText) {
    // Nothing is logged by any part of a reader.
    Logger logger;
    Logger::removeAllSinks();
    Logger::disableLogging();

    // Holding the service's name keeps the reader and orvand apart.
    const auto connection =
        zr::dbus::connectOwningName(ServiceBusName, "is orvand or another power reader running?");

    JsonFileReader calibrationSource(zr::paths::kCalData);
    CalDataMultiChannel calibration(calibrationSource);
    auto device = boost::make_shared<MultiChannelDevice>(&calibration);
    MultiChannelSensor sensor(device, &calibration, *connection, kObjectPath,
                              zr::paths::kSettingsFile, nullptr, {});
    // Only the reflected mode sets this flag, and it is set before the first measurement.
    if (mode == ReaderMode::reflected) sensor.noLowPowerZeroing = true;

    // Converted only now, after the set-up; -1 wraps to the top of the range
    // and is measured at the upper limit.
    const auto frequency =
        static_cast<std::uint32_t>(ParseLeadingInt(frequencyText, "the frequency"));

    // The two calibrated modes call MeasureChannel before reading the getter, which returns the
    // result of that call; rawForward gets its value from MeasureRawForward alone.
    switch (mode) {
        case ReaderMode::reflected:
            sensor.MeasureChannel(frequency);
            print(checkedReading(sensor.getReflectedPower(), "reflected", frequency));
            break;
        case ReaderMode::forward:
            sensor.MeasureChannel(frequency);
            print(checkedReading(sensor.getForwardPower(), "forward", frequency));
            break;
        case ReaderMode::forwardEndless:
            // This loop has no normal exit: a missing reading or a failed write throws, and the
            // program ends with kExitFailure.
            for (;;) {
                sensor.MeasureChannel(frequency);
                print(checkedReading(sensor.getForwardPower(), "forward", frequency));
            }
        case ReaderMode::rawForward:
            print(checkedReading(sensor.MeasureRawForward(frequency), "raw forward", frequency));
            break;
    }
    return 0;
}

}  // namespace

int RunPowerReader(ReaderMode mode, const char* programName, int argc, char* argv[]) {
    // Only argv[1] is used; any further words are ignored.
    if (argc < 2) {
        std::cerr << "Must provide a frequency." << std::endl;
        return kExitUsage;
    }
    try {
        return measure(mode, argv[1]);
    } catch (const UsageError& e) {
        std::cerr << programName << ": " << e.what() << std::endl;
        return kExitUsage;
    } catch (const std::exception& e) {
        std::cerr << programName << ": " << e.what() << std::endl;
        return kExitFailure;
    }
}

}  // namespace zr::tools

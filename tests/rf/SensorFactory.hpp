#pragma once
// A MultiChannelSensor for the tests of the channel reading: the only place
// that follows the sensor's constructor. The complete sensor is also the
// settings server and needs a bus connection (the private test bus), an
// object path and a settings file (none: defaults).

#include <sdbus-c++/sdbus-c++.h>
#include <boost/shared_ptr.hpp>
#include <memory>
#include <type_traits>
#include <utility>

#include "sensor/MultiChannelSensor.hpp"
#include "support/TestSupport.hpp"

template <typename Sensor = MultiChannelSensor>
class TestSensor {
public:
    TestSensor(boost::shared_ptr<IDevice> device, CalData* calibration) {
        if constexpr (std::is_constructible_v<Sensor, boost::shared_ptr<IDevice>, CalData*>) {
            sensor_ = std::make_unique<Sensor>(std::move(device), calibration);
        } else {
            zr::test::sharedTestBus();
            connection_ = sdbus::createSystemBusConnection();
            sensor_ = std::make_unique<Sensor>(std::move(device), calibration, *connection_,
                                               "/com/quorv/Sensor/zr20", dir_ / "settings.json",
                                               nullptr, nullptr);
        }
    }
    Sensor* operator->() { return sensor_.get(); }
    Sensor& operator*() { return *sensor_; }

private:
    zr::test::TempDir dir_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<Sensor> sensor_;
};

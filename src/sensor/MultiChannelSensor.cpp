#include "sensor/MultiChannelSensor.hpp"

#include <utility>

#include "rf/SignalPower.hpp"

MultiChannelSensor::MultiChannelSensor(boost::shared_ptr<IDevice> device, CalData* calibration)
    : device(std::move(device)), cal_data(calibration) {
    SetFilterTable(BandPass25Taps);
}

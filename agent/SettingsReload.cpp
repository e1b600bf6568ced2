#include "SettingsReload.hpp"

#include <syslog.h>

#include <chrono>
#include <exception>
#include <string>

#include "AgentDbus.hpp"
#include "AgentLog.hpp"
#include "Coding.hpp"
#include "SensorModel.hpp"
#include "ServiceSettings.hpp"
#include "SnmpQueue.hpp"

namespace {
// Right after the service takes its name its objects are not there yet.
constexpr std::chrono::milliseconds kRetryDelay{250};
}  // namespace

SettingsReloader::SettingsReloader(SensorModel& model)
    : model_(model),
      connection_(std::make_unique<BusConnection>()),
      properties_(std::make_unique<ManagerProperties>(connection_->get(), model.destination,
                                                      model.objectPath)) {
    thread_ = std::thread([this] { run(); });
}

SettingsReloader::~SettingsReloader() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    properties_.reset();
    connection_.reset();
}

void SettingsReloader::request() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++wanted_;
    }
    cv_.notify_all();
}

bool SettingsReloader::applyOnSnmpThread(const ServiceSettings& settings, std::uint64_t serial,
                                         bool& applied) {
    auto verdict = std::make_shared<Verdict>();
    SensorModel* model = &model_;
    snmpQueue().post([model, settings, serial, verdict] {
        const bool ok = model->applySettings(settings, serial);
        {
            std::lock_guard<std::mutex> lock(verdict->mutex);
            verdict->given = true;
            verdict->applied = ok;
        }
        verdict->cv.notify_all();
    });
    // The SNMP thread answers between two requests; only a stop ends the wait
    // early (the SNMP loop has ended by then).
    std::unique_lock<std::mutex> lock(verdict->mutex);
    while (!verdict->cv.wait_for(lock, std::chrono::milliseconds(100),
                                 [&] { return verdict->given; })) {
        if (stop_) return false;
    }
    applied = verdict->applied;
    return true;
}

void SettingsReloader::run() {
    std::uint64_t done = 0;
    bool failing = false;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] { return stop_ || wanted_ != done; });
        if (stop_) return;
        const std::uint64_t generation = wanted_;
        lock.unlock();

        const std::uint64_t serial = model_.currentSettingsSerial();
        bool read = false;
        ServiceSettings settings;
        try {
            settings = fetchServiceSettings(*properties_);
            read = true;
        } catch (const std::exception& e) {
            if (!failing) {
                agentlog::write(LOG_WARNING, "dbus: settings of " + model_.destination +
                                                 " could not be read (" + e.what() +
                                                 "); serving the last known ones and retrying");
                failing = true;
            }
        }
        bool applied = false;
        if (read) {
            lock.lock();
            const bool overtaken = wanted_ != generation;
            lock.unlock();
            // A restart during the read may have mixed two services' answers.
            if (!overtaken && !applyOnSnmpThread(settings, serial, applied)) return;
        }

        if (applied) {
            failing = false;
            agentlog::write(LOG_NOTICE, "dbus: settings of " + model_.destination + " reloaded");
        }
        lock.lock();
        if (applied) {
            done = generation;
        } else if (!read) {
            cv_.wait_for(lock, kRetryDelay, [&] { return stop_.load(); });
        }
    }
}

void SensorModel::serviceOwnerChanged(const std::string& newOwner) {
    if (newOwner.empty()) {
        agentlog::write(LOG_WARNING, "dbus: service " + destination +
                                         " went away; serving its last known settings");
        return;
    }
    agentlog::write(LOG_NOTICE, "dbus: service " + destination + " is on the bus as " +
                                    agentcoding::bounded(newOwner) + "; reading its settings");
    if (reloader) reloader->request();
}

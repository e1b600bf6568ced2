/*
 * Keeps the model's copy of the service's settings in step with whichever bus instance currently
 * owns the service's name. serviceOwnerChanged records the new owner and bumps a generation under
 * modelMutex, then ownerChanged wakes the reloader's own thread through a change counter. run asks
 * the model for the current owner and generation, and readOnce starts an asynchronous read of the
 * Manager interface's properties and waits on cv_. onReply receives the properties, turns them
 * into ServiceSettings and applies them tagged with that generation, then reports the outcome
 * through pending_. A read that fails is retried every kRetryDelay until one is applied or the
 * owner changes again.
 */
#include "SettingsReload.hpp"

#include <syslog.h>

#include <chrono>
#include <exception>
#include <utility>

#include "AgentDbus.hpp"
#include "AgentLog.hpp"
#include "Coding.hpp"
#include "SensorModel.hpp"
#include "ServiceSettings.hpp"
#include "zr20dbus/Manager_proxy.h"

namespace {
// Right after the service takes its name its objects are not there yet.
constexpr std::chrono::milliseconds kRetryDelay{250};
}  // namespace

SettingsReloader::SettingsReloader(SensorModel& model, sdbus::IConnection& connection)
    : model_(model), connection_(connection), thread_([this] { run(); }) {}

SettingsReloader::~SettingsReloader() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    // The loop has stopped: a read still in flight gets no reply any more.
    reader_.reset();
    // retired_ holds the reader that the last owner switch replaced; it is only dropped here or at
    // the next switch.
    retired_.reset();
}

void SettingsReloader::ownerChanged() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A counter rather than a flag: run compares it with the value it last handled, so a
        // change made while a read is running is still seen afterwards. Several changes together
        // lead to a single read of the latest owner.
        ++changes_;
    }
    cv_.notify_all();
}

void SettingsReloader::run() {
    std::uint64_t seen = 0;
    bool failing = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [&] { return stop_ || changes_ != seen; });
            if (stop_) return;
            seen = changes_;
        }
        const auto [owner, generation] = model_.currentOwner();
        // No owner means the service is off the bus: there is nothing to read until the next
        // change.
        if (owner.empty()) continue;
        // Reads of this owner until one is applied or the owner changes.
        for (;;) {
            std::string error;
            const Outcome outcome = readOnce(owner, generation, error);
            if (outcome == Outcome::Stopped) return;
            if (outcome == Outcome::Applied) {
                failing = false;
                agentlog::write(LOG_NOTICE, "dbus: settings of " + model_.destination + " reloaded");
            }
            // Applied and Superseded both end this owner's reads. Superseded means applySettings
            // returned false for this owner and generation.
            if (outcome != Outcome::Failed) break;
            model_.settingsUnreadable(error);
            // One warning per run of failures; only an applied read clears it, so retries and
            // owner switches in between log nothing more.
            if (!failing) {
                agentlog::write(LOG_WARNING, "dbus: settings of " + model_.destination +
                                                 " could not be read (" + error +
                                                 "); serving the last known ones and retrying");
                failing = true;
            }
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait_for(lock, kRetryDelay, [&] { return stop_ || changes_ != seen; });
            if (stop_) return;
            // The owner changed during the delay: the outer loop reads the new one instead of
            // retrying the old one.
            if (changes_ != seen) break;
        }
    }
}

SettingsReloader::Outcome SettingsReloader::readOnce(const std::string& owner,
                                                     std::uint64_t generation,
                                                     std::string& error) {
    // Not a bus property: read here, off the loop, and applied with the snapshot.
    std::string firmware = SensorModel::readFirmwareVersion();
    try {
        // A new reader is made only when the owner differs. The old reader moves to retired_, and
        // whatever retired_ held before is destroyed.
        if (!reader_ || readerOwner_ != owner) {
            retired_ = std::move(reader_);
            reader_ = std::make_unique<SnapshotReader>(
                connection_, owner, model_.objectPath,
                [this](const std::map<std::string, sdbus::Variant>& props,
                       const sdbus::Error* e) { onReply(props, e); });
            readerOwner_ = owner;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Reset before the call is sent, so the answered flag and error of the previous read
            // cannot end this wait.
            pending_ = Pending{owner, generation, std::move(firmware), false, Outcome::Failed, {}};
        }
        reader_->read(com::quorv::Sensor::zr20::Manager_proxy::INTERFACE_NAME);
    } catch (const std::exception& e) {
        error = e.what();
        return Outcome::Failed;
    }
    // Always answered: by the reply, an error reply or the call's time-out.
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return stop_ || pending_.answered; });
    // Only stop_ can end the wait without an answer.
    if (!pending_.answered) return Outcome::Stopped;
    error = pending_.error;
    return pending_.outcome;
}

void SettingsReloader::onReply(const std::map<std::string, sdbus::Variant>& props,
                               const sdbus::Error* error) {
    Pending call;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied under the lock so that applySettings below runs without mutex_ held.
        call = pending_;
    }
    Outcome outcome = Outcome::Failed;
    std::string why;
    if (error != nullptr) {
        why = error->getName() + ": " + error->getMessage();
    } else {
        try {
            ServiceSettings settings = settingsFromProperties(props);
            settings.firmwareVersion = call.firmwareVersion;
            outcome = model_.applySettings(settings, call.owner, call.generation)
                          ? Outcome::Applied
                          : Outcome::Superseded;
        } catch (const std::exception& e) {
            why = e.what();
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.answered = true;
        pending_.outcome = outcome;
        pending_.error = agentcoding::bounded(why);
    }
    cv_.notify_all();
}

void SensorModel::serviceOwnerChanged(const std::string& newOwner) {
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(modelMutex);
        // Generation 0 means no owner has been seen yet. A service absent at the first change is
        // therefore not reported as having gone away.
        first = ownerGeneration == 0;
        ++ownerGeneration;
        serviceOwner = newOwner;
        // No set reaches any instance until the new one's settings are in force.
        appliedOwner.clear();
        if (newOwner.empty()) waitingReason = "not on the bus";
    }
    if (newOwner.empty()) {
        if (!first) {
            agentlog::write(LOG_WARNING, "dbus: service " + destination +
                                             " went away; serving its last known settings");
        }
    } else {
        agentlog::write(LOG_NOTICE, "dbus: service " + destination + " is on the bus as " +
                                        agentcoding::bounded(newOwner) + "; reading its settings");
    }
    if (reloader) reloader->ownerChanged();
}

std::pair<std::string, std::uint64_t> SensorModel::currentOwner() {
    std::lock_guard<std::mutex> lock(modelMutex);
    return {serviceOwner, ownerGeneration};
}

bool SensorModel::settingsApplied() {
    std::lock_guard<std::mutex> lock(modelMutex);
    return !appliedOwner.empty();
}

std::string SensorModel::whyWaiting() {
    std::lock_guard<std::mutex> lock(modelMutex);
    return waitingReason;
}

void SensorModel::settingsUnreadable(const std::string& reason) {
    std::lock_guard<std::mutex> lock(modelMutex);
    waitingReason = reason;
}

/*
 * Runs the agent's side of the measurement service's bus. BusConnection owns one system-bus
 * connection and the thread its event loop runs on, and the proxies built on that connection
 * forward signals and replies to plain callbacks. Every handler goes through guarded, so an
 * exception from a callback is logged and the signal dropped instead of reaching the loop. Each
 * proxy registers as the last step of its constructor and unregisters as the first step of its
 * destructor. NameOwnerWatch adds a second thread that sends GetNameOwner again after a refused or
 * unanswered question; its destructor stops and joins that thread before unregistering.
 */
#include "AgentDbus.hpp"

#include <cstdint>
#include <exception>
#include <limits>
#include <syslog.h>
#include <utility>

#include "AgentLog.hpp"
#include "dbus/EventLoop.hpp"

namespace {
// A handler must never let an exception reach the bus loop (it would end the
// process); what cannot be handled is logged and the signal dropped.
template <typename F>
void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        agentlog::write(LOG_ERR, std::string("dbus: ") + what + " dropped: " + e.what());
    } catch (...) {
        agentlog::write(LOG_ERR, std::string("dbus: ") + what + " dropped");
    }
}
}  // namespace

BusConnection::BusConnection() : connection_(sdbus::createSystemBusConnection()) {}

BusConnection::~BusConnection() {
    stop();
}

void BusConnection::startLoop(LostHandler onLost) {
    // loop_ keeps the thread handed back, which stop() later leaves and joins; onLost is passed on
    // to startEventLoop.
    loop_ = zr::dbus::startEventLoop(*connection_, std::move(onLost));
}

void BusConnection::stop() {
    // This check makes stop() harmless when it is repeated or when no loop was started. The
    // destructor relies on it, and a std::thread still joinable when destroyed would call
    // std::terminate.
    if (!loop_.joinable()) return;
    // Makes the loop return, without which join would wait for ever.
    connection_->leaveEventLoop();
    loop_.join();
}

AgentDataProxy::AgentDataProxy(sdbus::IConnection& connection, const std::string& destination,
                               const std::string& objectPath, SensorModel* model,
                               DataCallback onData, MaxHoldCallback onMaxHold)
    : ProxyInterfaces(connection, destination, objectPath),
      model_(model),
      dataCallback_(onData),
      maxHoldCallback_(onMaxHold) {
    registerProxy();
}

AgentDataProxy::~AgentDataProxy() {
    // Done first, so that no signal handler runs while the rest of the object is being destroyed.
    unregisterProxy();
}

void AgentDataProxy::onDataAvailable(const MeasurementRecord& record) {
    guarded("DataAvailable", [&] {
        // A null callback leaves the signal ignored.
        if (dataCallback_) dataCallback_(model_, record);
    });
}

void AgentDataProxy::onLastThresholdMeasurement(const MaxHoldRecord& record) {
    guarded("LastThresholdMeasurement", [&] {
        if (maxHoldCallback_) maxHoldCallback_(model_, record);
    });
}

ManagerProperties::ManagerProperties(sdbus::IConnection& connection,
                                     const std::string& destination,
                                     const std::string& objectPath)
    : ProxyInterfaces(connection, destination, objectPath) {
    registerProxy();
}

ManagerProperties::~ManagerProperties() {
    unregisterProxy();
}

sdbus::Variant ManagerProperties::get(const std::string& property) {
    return getProxy().getProperty(property).onInterface(INTERFACE_NAME);
}

sdbus::Variant ManagerProperties::get(const std::string& property,
                                      std::chrono::milliseconds timeout) {
    sdbus::Variant value;
    // Properties.Get is called by hand so that a time-out can be set on the call; a time-out or an
    // error reply throws sdbus::Error to the caller.
    getProxy()
        .callMethod("Get")
        .onInterface("org.freedesktop.DBus.Properties")
        .withTimeout(timeout)
        .withArguments(INTERFACE_NAME, property)
        .storeResultsTo(value);
    return value;
}

void ManagerProperties::set(const std::string& property, const sdbus::Variant& value) {
    getProxy().setProperty(property).onInterface(INTERFACE_NAME).toValue(value);
}

void ManagerProperties::ping(std::function<void(const sdbus::Error* error)> done) {
    // No time-out (sd-bus's infinite one): a stopped instance holds one ping
    // at most, however long it stays stopped.
    getProxy()
        .callMethodAsync("Ping")
        .onInterface("org.freedesktop.DBus.Peer")
        .withTimeout(std::numeric_limits<std::uint64_t>::max())
        .uponReplyInvoke(std::move(done));
}

AgentPropertiesProxy::AgentPropertiesProxy(sdbus::IConnection& connection,
                                           const std::string& destination,
                                           const std::string& objectPath, SensorModel* model,
                                           ChangedCallback onChanged)
    : ProxyInterfaces(connection, destination, objectPath), callback_(onChanged), model_(model) {
    registerProxy();
}

AgentPropertiesProxy::~AgentPropertiesProxy() {
    unregisterProxy();
}

void AgentPropertiesProxy::onPropertiesChanged(const std::string& /*interfaceName*/,
                                               const std::map<std::string, sdbus::Variant>& changed,
                                               const std::vector<std::string>& /*invalidated*/) {
    guarded("PropertiesChanged", [&] {
        if (callback_) callback_(model_, changed);
    });
}

NameOwnerWatch::NameOwnerWatch(sdbus::IConnection& connection, std::string name,
                               OwnerCallback onOwner)
    : ProxyInterfaces(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus"),
      name_(std::move(name)),
      onOwner_(std::move(onOwner)) {
    registerProxy();
    // Only now: a failed registration leaves no thread behind.
    retries_ = std::thread([this] { runRetries(); });
}

NameOwnerWatch::~NameOwnerWatch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so runRetries cannot check its predicate and then miss this
        // wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    // The retry thread calls askOwner on this proxy, so it is joined before the proxy is
    // unregistered.
    retries_.join();
    unregisterProxy();
}

void NameOwnerWatch::onNameOwnerChanged(const std::string& name, const std::string& /*oldOwner*/,
                                        const std::string& newOwner) {
    // Every name change on the bus arrives here; only ours matters.
    if (name != name_) return;
    guarded("NameOwnerChanged", [&] {
        if (onOwner_) onOwner_(newOwner);
    });
}

void NameOwnerWatch::askOwner() {
    GetNameOwner(name_);
}

void NameOwnerWatch::onGetNameOwnerReply(const std::string& owner, const sdbus::Error* error) {
    guarded("GetNameOwner", [&] {
        // NameHasNoOwner is an answer, not a failure: it is reported as an empty owner, just like
        // a success.
        const bool noOwner =
            error != nullptr && error->getName() == "org.freedesktop.DBus.Error.NameHasNoOwner";
        if (error == nullptr || noOwner) {
            // Cleared on any answer, so the next run of failures is logged once again.
            failing_ = false;
            if (onOwner_) onOwner_(noOwner ? "" : owner);
            return;
        }
        // The daemon did not answer in time, or refused: ask again, but not
        // at once, as it may refuse just as fast. A change meanwhile comes as
        // a signal anyway.
        if (!failing_) {
            agentlog::write(LOG_WARNING, "dbus: owner of " + name_ + " unknown (" +
                                             error->getName() + "); asking again every " +
                                             std::to_string(kRetryDelay.count()) +
                                             " ms (further failures are not logged)");
            failing_ = true;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Handed to runRetries under the mutex; several failures before it wakes give a single
            // retry.
            retry_ = true;
        }
        wake_.notify_all();
    });
}

void NameOwnerWatch::runRetries() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || retry_; });
        // This is the delay itself, and a stop during it ends the thread at once. For example, a
        // refusal at t=0 sends the next GetNameOwner at about t=1000 ms.
        if (wake_.wait_for(lock, kRetryDelay, [this] { return stopping_; })) return;
        retry_ = false;
        // Unlocked for the call, so a reply handler or the destructor setting the flags is not
        // held up by it.
        lock.unlock();
        bool sent = true;
        try {
            // Only the sending can throw here; the answer arrives later through
            // onGetNameOwnerReply, which may ask for another retry.
            askOwner();
        } catch (const sdbus::Error&) {
            sent = false;
        }
        lock.lock();
        // Not sent: a lost bus ends the loop, which tells the agent; anything
        // else is asked again.
        if (!sent) retry_ = true;
    }
}

SnapshotReader::SnapshotReader(sdbus::IConnection& connection, const std::string& instance,
                               const std::string& objectPath, ReplyCallback onReply)
    : ProxyInterfaces(connection, instance, objectPath), onReply_(std::move(onReply)) {
    registerProxy();
}

SnapshotReader::~SnapshotReader() {
    unregisterProxy();
}

void SnapshotReader::onGetAllReply(const std::map<std::string, sdbus::Variant>& props,
                                   const sdbus::Error* error) {
    guarded("GetAll", [&] {
        if (onReply_) onReply_(props, error);
    });
}

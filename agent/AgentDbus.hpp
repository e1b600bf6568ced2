#pragma once
// The agent's clients of the measurement service. Each proxy lives on a
// system-bus connection of ours (BusConnection), whose event loop runs on a
// thread of ours: a lost bus is reported to the owner, never left to the
// library's own loop thread (where its exception would abort the process).
// The model pointer and callbacks are fixed before the proxy is registered,
// so a signal never meets a half-built proxy.

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "config/Records.hpp"
#include "zr20dbus/DBus_daemon_proxy.h"
#include "zr20dbus/Data_proxy.h"
#include "zr20dbus/Manager_proxy.h"
#include "zr20dbus/Properties_snapshot_proxy.h"

class SensorModel;

// One system-bus connection, with or without an event loop on a thread of
// ours. Without a loop, calls on it are made (and wait) on the calling thread
// only: one thread may use such a connection.
class BusConnection {
public:
    // Called once, on the loop's thread, when the connection is lost.
    using LostHandler = std::function<void(const std::string& reason)>;

    BusConnection();  // throws sdbus::Error without a system bus
    ~BusConnection();  // stop(), then the connection goes
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    sdbus::IConnection& get() { return *connection_; }
    void startLoop(LostHandler onLost);
    // Leaves the loop and waits for its thread; no handler runs afterwards.
    void stop();

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::thread loop_;
};

class AgentDataProxy final : public sdbus::ProxyInterfaces<com::quorv::Sensor::zr20::Data_proxy> {
public:
    using DataCallback = void (*)(SensorModel*, const MeasurementRecord&);
    using MaxHoldCallback = void (*)(SensorModel*, const MaxHoldRecord&);

    AgentDataProxy(sdbus::IConnection& connection, const std::string& destination,
                   const std::string& objectPath, SensorModel* model, DataCallback onData, MaxHoldCallback onMaxHold);
    ~AgentDataProxy();

private:
    void onDataAvailable(const MeasurementRecord& record) override;
    void onLastThresholdMeasurement(const MaxHoldRecord& record) override;
    void onNetworkReset() override {}

    SensorModel* const model_;
    const DataCallback dataCallback_;
    const MaxHoldCallback maxHoldCallback_;
};

// Get and Set of the Manager properties; handles no signal.
class ManagerProperties final
    : public sdbus::ProxyInterfaces<com::quorv::Sensor::zr20::Manager_proxy> {
public:
    ManagerProperties(sdbus::IConnection& connection, const std::string& destination,
                      const std::string& objectPath);
    ~ManagerProperties();

    sdbus::Variant get(const std::string& property);
    // The same read, given up after `timeout`.
    sdbus::Variant get(const std::string& property, std::chrono::milliseconds timeout);
    void set(const std::string& property, const sdbus::Variant& value);
    // The standard Peer.Ping, which every sd-bus peer answers itself; it
    // queues behind everything sent before it on the same connection. Not
    // waited for and never given up: `done` gets null or the error when the
    // instance answers (or the bus, for one that left), while the connection
    // processes its incoming messages.
    void ping(std::function<void(const sdbus::Error* error)> done);
};

class AgentPropertiesProxy final : public sdbus::ProxyInterfaces<sdbus::Properties_proxy> {
public:
    using ChangedCallback = void (*)(SensorModel*, const std::map<std::string, sdbus::Variant>&);

    AgentPropertiesProxy(sdbus::IConnection& connection, const std::string& destination,
                         const std::string& objectPath, SensorModel* model,
                         ChangedCallback onChanged);
    ~AgentPropertiesProxy();

private:
    void onPropertiesChanged(const std::string& interfaceName,
                             const std::map<std::string, sdbus::Variant>& changed,
                             const std::vector<std::string>& invalidated) override;

    const ChangedCallback callback_;
    SensorModel* const model_;
};

// Follows the owner of one bus name: asks the bus daemon once (askOwner) and
// then follows its NameOwnerChanged. `onOwner` gets the unique name of the
// owner, or an empty one when there is none. Reply and signals come in the
// order the daemon sent them, on the connection's loop: the last call of
// `onOwner` always tells the present owner. A question the daemon refuses or
// leaves unanswered is asked again after kRetryDelay, from a thread of the
// watch's own, so that the loop goes on meanwhile.
class NameOwnerWatch final : public sdbus::ProxyInterfaces<org::freedesktop::DBus_proxy> {
public:
    using OwnerCallback = std::function<void(const std::string& newOwner)>;
    static constexpr std::chrono::milliseconds kRetryDelay{1000};

    NameOwnerWatch(sdbus::IConnection& connection, std::string name, OwnerCallback onOwner);
    ~NameOwnerWatch();

    // Once the watch listens; the answer comes on the connection's loop.
    void askOwner();

private:
    void onNameOwnerChanged(const std::string& name, const std::string& oldOwner,
                            const std::string& newOwner) override;
    void onGetNameOwnerReply(const std::string& owner, const sdbus::Error* error) override;
    void runRetries();

    const std::string name_;
    const OwnerCallback onOwner_;
    bool failing_ = false;  // loop thread only: this episode's record is made
    std::mutex mutex_;
    std::condition_variable wake_;
    bool retry_ = false;
    bool stopping_ = false;
    std::thread retries_;
};

// GetAll of one interface of one service instance (a unique name), answered
// on the connection's loop: in order with the PropertiesChanged signals that
// the instance emitted before and after it.
class SnapshotReader final
    : public sdbus::ProxyInterfaces<org::freedesktop::DBus::Properties_proxy> {
public:
    // `error` is null on success.
    using ReplyCallback = std::function<void(const std::map<std::string, sdbus::Variant>& props,
                                             const sdbus::Error* error)>;

    SnapshotReader(sdbus::IConnection& connection, const std::string& instance,
                   const std::string& objectPath, ReplyCallback onReply);
    ~SnapshotReader();

    void read(const std::string& interfaceName) { GetAll(interfaceName); }

private:
    void onGetAllReply(const std::map<std::string, sdbus::Variant>& props,
                       const sdbus::Error* error) override;

    const ReplyCallback onReply_;
};

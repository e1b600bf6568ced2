#pragma once
// Reloads the service's settings after the service came back (a new owner of
// its bus name): the service may have started with another settings file, so
// everything the agent derived from the old one (access, targets, rows) is
// rebuilt. The reads run on a thread of this class, on a connection of its
// own, so a slow service never holds the SNMP thread; the snapshot is applied
// on the SNMP thread. Until a reload has succeeded the agent keeps serving
// what it had; a failed read is retried, and a reload that was overtaken by
// another restart (or by a settings change) reads again, so the agent always
// ends up with the settings of the service that runs.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class BusConnection;
class ManagerProperties;
class SensorModel;
struct ServiceSettings;

class SettingsReloader {
public:
    // Throws the D-Bus library's error when there is no system bus.
    explicit SettingsReloader(SensorModel& model);
    ~SettingsReloader();  // stops the thread (a read in progress ends within its time-out)
    SettingsReloader(const SettingsReloader&) = delete;
    SettingsReloader& operator=(const SettingsReloader&) = delete;

    // Any thread: the service has (re)appeared; read its settings again.
    void request();

private:
    // The SNMP thread's verdict on one snapshot, shared with the task that
    // carries it there (which may outlive a wait that was stopped).
    struct Verdict {
        std::mutex mutex;
        std::condition_variable cv;
        bool given = false;
        bool applied = false;
    };

    void run();
    // Hands the snapshot to the SNMP thread and waits for its verdict; false
    // when stopped first.
    bool applyOnSnmpThread(const ServiceSettings& settings, std::uint64_t serial,
                           bool& applied);

    SensorModel& model_;
    std::unique_ptr<BusConnection> connection_;  // no loop: used by run() alone
    std::unique_ptr<ManagerProperties> properties_;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t wanted_ = 0;  // requests so far
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

#pragma once
// Reads the settings of the service instance that owns the service's name,
// whenever the owner changes: the service may have restarted with another
// settings file, so everything the agent derived from the old one (access,
// targets, rows) is rebuilt.
//
// The read is one GetAll, addressed to the instance's unique name and sent on
// the connection that also receives the service's PropertiesChanged and the
// owner changes. Its reply is applied on that connection's loop, in order with
// them: a signal the instance sent before the reply is older than the
// snapshot, one after it applies on top. So one read always suffices, however
// often the settings change meanwhile. A read that fails (the objects are not
// there yet right after a start) is retried; a read overtaken by another owner
// change is dropped. The thread of this class only sends the reads and times
// the retries; a stalled service holds it for the read's time-out at most.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>

class SensorModel;
class SnapshotReader;

class SettingsReloader {
public:
    // `connection` carries the service's signals; its loop must be stopped
    // before this object goes.
    SettingsReloader(SensorModel& model, sdbus::IConnection& connection);
    ~SettingsReloader();
    SettingsReloader(const SettingsReloader&) = delete;
    SettingsReloader& operator=(const SettingsReloader&) = delete;

    // Any thread: the owner of the service's name changed.
    void ownerChanged();

private:
    enum class Outcome { Applied, Superseded, Failed, Stopped };

    void run();
    // One read of `owner`'s settings, waited for until its reply is handled.
    Outcome readOnce(const std::string& owner, std::uint64_t generation, std::string& error);
    // The reply, on the connection's loop.
    void onReply(const std::map<std::string, sdbus::Variant>& props, const sdbus::Error* error);

    SensorModel& model_;
    sdbus::IConnection& connection_;
    // This thread's reader of the present instance, and the one before it:
    // the library still touches a reader on the loop just after its reply
    // was handled, so a replaced reader is kept until a later reply (of the
    // next reader) shows that the loop has moved on.
    std::unique_ptr<SnapshotReader> reader_;
    std::unique_ptr<SnapshotReader> retired_;
    std::string readerOwner_;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t changes_ = 0;  // owner changes signalled so far
    bool stop_ = false;
    // The read in flight: what its reply applies, and its outcome.
    struct Pending {
        std::string owner;
        std::uint64_t generation = 0;
        std::string firmwareVersion;
        bool answered = false;
        Outcome outcome = Outcome::Failed;
        std::string error;
    } pending_;
    std::thread thread_;
};

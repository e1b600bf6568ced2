#pragma once
// The settings server running in-process on the private system bus: the
// server object on a connection that owns the service name, a client proxy
// on a connection of its own, and the log records the server writes.

#include <gtest/gtest.h>

#include <sdbus-c++/sdbus-c++.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/CalDataMultiChannel.hpp"
#include "dbus/DbusADCManager.hpp"
#include "dbus/DbusServerMultiChannel.hpp"
#include "support/LogCapture.hpp"
#include "support/TestSupport.hpp"
#include "zr20dbus/Manager_proxy.h"

namespace zr::test {

inline constexpr const char* kBusName = "com.quorv.Sensor.zr20";
inline constexpr const char* kObjectPath = "/com/quorv/Sensor/zr20";
inline constexpr const char* kManagerInterface = "com.quorv.Sensor.zr20.Manager";

// The server as the engine will build it: both interface objects on one path.
class TestSensorServer : public DBusServer::DbusSettingsManagerMultiChannel,
                         public DBusServer::DbusADCManager {
public:
    TestSensorServer(sdbus::IConnection& connection, CalData* cal, const std::string& settingsFile)
        : DbusSettingsManagerMultiChannel(connection, kObjectPath, cal, settingsFile),
          DbusADCManager(connection, kObjectPath) {}
    void ToggleDataSignal(const bool&) override {}
    void resetAlarm() override {}
};

struct PropertiesChange {
    std::string interface;
    std::map<std::string, sdbus::Variant> changed;
    std::vector<std::string> invalidated;
    // The names of `changed` in the order the signal carries them.
    std::vector<std::string> order;
};

class ManagerClient
    : public sdbus::ProxyInterfaces<com::quorv::Sensor::zr20::Manager_proxy,
                                    sdbus::Properties_proxy, sdbus::Introspectable_proxy> {
public:
    ManagerClient();
    ~ManagerClient();

    // Waits until at least `count` PropertiesChanged signals have arrived.
    bool waitForChanges(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::vector<PropertiesChange> changes();
    void clearChanges();
    // Whether a PropertiesChanged received so far carried `property` with
    // the text `value` (latest first, without copying them all).
    bool announced(const std::string& property, const std::string& value);

    // Sends a Set of a Manager property without waiting. `onReply` runs on
    // the client's bus thread, after the handlers of the signals that came
    // before the reply, with the error or null.
    void setAsync(const std::string& property, const sdbus::Variant& value,
                  std::function<void(const sdbus::Error*)> onReply);

protected:
    void onPropertiesChanged(const std::string& interfaceName,
                             const std::map<std::string, sdbus::Variant>& changedProperties,
                             const std::vector<std::string>& invalidatedProperties) override;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<PropertiesChange> changes_;
};

// Result of a command line run by a test.
struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program (on PATH) to its end; with `asNobody` under the
// unprivileged user nobody:nogroup.
CommandResult runCommand(const std::vector<std::string>& args, bool asNobody);

class ServerFixture : public ::testing::Test {
protected:
    ServerFixture();
    ~ServerFixture() override;

    // Builds the server (reading the settings file as the engine's
    // constructor does) and the client. Tests may prepare files before.
    void startServer();
    void stopServer();

    // The settings file's text; empty when it does not exist.
    std::string settingsText() const;
    bool settingsExists() const;

    TempDir dir;
    ScopedEnv noSimRoot{"ZR_SIM_ROOT", nullptr};
    std::string settingsPath;
    CalDataMultiChannel cal;
    LogCapture log;
    std::unique_ptr<sdbus::IConnection> serverConnection;
    std::unique_ptr<TestSensorServer> server;
    std::unique_ptr<ManagerClient> client;
};

}  // namespace zr::test

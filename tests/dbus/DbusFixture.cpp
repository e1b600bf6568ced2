/*
 * Implements the bus fixture. ManagerClient records every PropertiesChanged signal under a mutex
 * and wakes waiters through a condition variable, because signals arrive on the client's bus
 * thread while tests read them from their own. runCommand runs an external program to its end and
 * collects its status and output. ServerFixture builds the server on a connection that owns the
 * bus name, starts that connection's event loop and then makes the client; stopping undoes these
 * steps in reverse order.
 */
#include "DbusFixture.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "Config.hpp"
#include "support/Process.hpp"
#include "support/PropertiesOrder.hpp"

namespace zr::test {

ManagerClient::ManagerClient() : ProxyInterfaces(kBusName, kObjectPath) {
    registerProxy();
}

ManagerClient::~ManagerClient() {
    unregisterProxy();
}

void ManagerClient::onPropertiesChanged(
    const std::string& interfaceName,
    const std::map<std::string, sdbus::Variant>& changedProperties,
    const std::vector<std::string>& invalidatedProperties) {
    // The order of names is taken before the lock is held, so the lock covers only the shared list
    // and the wakeup.
    auto order = changedNamesInOrder(getProxy());
    std::lock_guard<std::mutex> lock(mutex_);
    changes_.push_back({interfaceName, changedProperties, invalidatedProperties, std::move(order)});
    cv_.notify_all();
}

bool ManagerClient::waitForChanges(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before the first wait and after each wakeup, so signals that came
    // before this call count too; the result is false when `count` is not reached in time.
    return cv_.wait_for(lock, timeout, [&] { return changes_.size() >= count; });
}

std::vector<PropertiesChange> ManagerClient::changes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return changes_;
}

void ManagerClient::clearChanges() {
    std::lock_guard<std::mutex> lock(mutex_);
    changes_.clear();
}

bool ManagerClient::announced(const std::string& property, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(changes_.rbegin(), changes_.rend(), [&](const PropertiesChange& c) {
        const auto it = c.changed.find(property);
        return it != c.changed.end() && it->second.get<std::string>() == value;
    });
}

void ManagerClient::setAsync(const std::string& property, const sdbus::Variant& value,
                             std::function<void(const sdbus::Error*)> onReply) {
    getProxy()
        .callMethodAsync("Set")
        .onInterface("org.freedesktop.DBus.Properties")
        .withArguments(std::string(kManagerInterface), property, value)
        .uponReplyInvoke(std::move(onReply));
}

CommandResult runCommand(const std::vector<std::string>& args, bool asNobody) {
    TempDir logs;
    std::vector<std::string> full;
    // With `asNobody` the program is setpriv and the whole of `args`, program name included,
    // follows "--"; otherwise `args[0]` is the program and only the rest are its arguments.
    std::string program = args.front();
    if (asNobody) {
        full = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
        full.insert(full.end(), args.begin(), args.end());
        program = "setpriv";
    } else {
        full.assign(args.begin() + 1, args.end());
    }
    Process p(program, full, {}, logs.path(), "cmd");
    CommandResult r;
    // A status that is not available within 30 seconds is reported as -1.
    r.status = p.wait(std::chrono::seconds(30)).value_or(-1);
    r.out = p.stdoutText();
    r.err = p.stderrText();
    return r;
}

ServerFixture::ServerFixture() : settingsPath(dir / "settings_file.json") {
    sharedTestBus();
    // The process-wide logger is made on first use. The service makes it
    // before any thread of its own starts (its first record); so do the
    // tests, before the server's threads log.
    slg::get();
    // The key reader's texts on standard error are not part of these tests.
}

ServerFixture::~ServerFixture() {
    stopServer();
}

void ServerFixture::startServer() {
    // This connection claims kBusName, so the client's proxy, which names the service by kBusName,
    // reaches this server.
    serverConnection = sdbus::createSystemBusConnection(kBusName);
    server = std::make_unique<TestSensorServer>(*serverConnection, &cal, settingsPath);
    // The settings file is read before the event loop starts, so no request is served before the
    // stored settings are in place.
    server->read_user_settings();
    serverConnection->enterEventLoopAsync();
    client = std::make_unique<ManagerClient>();
}

void ServerFixture::stopServer() {
    // The client goes first, then the loop is left before the server object is destroyed, so no
    // handler runs on a destroyed server; the null check lets the destructor call this again after
    // a test has stopped.
    client.reset();
    if (serverConnection) serverConnection->leaveEventLoop();
    server.reset();
    serverConnection.reset();
}

std::string ServerFixture::settingsText() const {
    return readFile(settingsPath);
}

bool ServerFixture::settingsExists() const {
    struct stat st {};
    return ::stat(settingsPath.c_str(), &st) == 0;
}

}  // namespace zr::test

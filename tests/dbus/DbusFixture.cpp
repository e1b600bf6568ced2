#include "DbusFixture.hpp"

#include <sys/stat.h>
#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "Config.hpp"
#include "support/Process.hpp"

namespace zr::test {

namespace logging = boost::log;
namespace sinks = boost::log::sinks;

struct LogCapture::Impl {
    class Backend : public sinks::basic_sink_backend<sinks::synchronized_feeding> {
    public:
        explicit Backend(Impl* owner) : owner_(owner) {}
        void consume(const logging::record_view& rec) {
            LogRecord r;
            if (auto sev = logging::extract<boost::log::trivial::severity_level>("Severity", rec)) {
                r.severity = *sev;
            }
            if (auto fn = logging::extract<std::string>("Function", rec)) r.function = *fn;
            if (auto msg = logging::extract<std::string>("Message", rec)) r.message = *msg;
            std::lock_guard<std::mutex> lock(owner_->mutex);
            owner_->records.push_back(std::move(r));
        }

    private:
        Impl* owner_;
    };

    mutable std::mutex mutex;
    std::vector<LogRecord> records;
    boost::shared_ptr<sinks::synchronous_sink<Backend>> sink;
};

LogCapture::LogCapture() : impl_(std::make_shared<Impl>()) {
    impl_->sink = boost::make_shared<sinks::synchronous_sink<Impl::Backend>>(
        boost::make_shared<Impl::Backend>(impl_.get()));
    logging::core::get()->add_sink(impl_->sink);
}

LogCapture::~LogCapture() {
    logging::core::get()->remove_sink(impl_->sink);
    impl_->sink->flush();
}

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->records;
}

std::vector<LogRecord> LogCapture::startingWith(const std::string& prefix) const {
    std::vector<LogRecord> out;
    for (auto& r : records()) {
        if (r.message.compare(0, prefix.size(), prefix) == 0) out.push_back(r);
    }
    return out;
}

bool LogCapture::mentions(const std::string& text) const {
    for (auto& r : records()) {
        if (r.message.find(text) != std::string::npos) return true;
    }
    return false;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->records.clear();
}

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
    std::lock_guard<std::mutex> lock(mutex_);
    changes_.push_back({interfaceName, changedProperties, invalidatedProperties});
    cv_.notify_all();
}

bool ManagerClient::waitForChanges(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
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

CommandResult runCommand(const std::vector<std::string>& args, bool asNobody) {
    TempDir logs;
    std::vector<std::string> full;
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
    r.status = p.wait(std::chrono::seconds(30)).value_or(-1);
    r.out = p.stdoutText();
    r.err = p.stderrText();
    return r;
}

ServerFixture::ServerFixture() : settingsPath(dir / "settings_file.json") {
    sharedTestBus();
    // The key reader's texts on standard error are not part of these tests.
}

ServerFixture::~ServerFixture() {
    stopServer();
}

void ServerFixture::startServer() {
    serverConnection = sdbus::createSystemBusConnection(kBusName);
    server = std::make_unique<TestSensorServer>(*serverConnection, &cal, settingsPath);
    server->read_user_settings();
    serverConnection->enterEventLoopAsync();
    client = std::make_unique<ManagerClient>();
}

void ServerFixture::stopServer() {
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

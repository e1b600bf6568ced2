#include "io/NetReset.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "FileUtil.hpp"
#include "Limits.hpp"
#include "Logger.hpp"
#include "Paths.hpp"
#include "TextSafety.hpp"
#include "dbus/EventLoop.hpp"
#include "systemd1_Manager_proxy.h"

namespace netReset {

namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kObjectPath = "/org/freedesktop/systemd1";
constexpr std::int64_t kLongPressMicroseconds = 6000000;
constexpr auto kBlinkPhase = std::chrono::milliseconds(500);

// The settings document holds password hashes.
constexpr mode_t kNetworkFileMode = 0644;
constexpr mode_t kSettingsFileMode = 0600;

bool present(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The whole factory copy. Both copies are a few hundred bytes; no more than
// a settings document may take is read, so a huge file in their place can
// never exhaust the service's memory.
std::string readFactoryCopy(const std::string& path) {
    return zr::file::readRegularFile(path, zr::limits::kSettingsFileBytes);
}

// Replaces `target` with the factory copy whenever that exists: a missing
// live file is exactly what a reset has to repair. The copy goes through a
// temporary file so that a power cut never leaves a half-written file.
void restoreFrom(const std::string& factoryCopy, const std::string& target, mode_t mode) {
    const std::string source = zr::paths::resolve(factoryCopy);
    if (!present(source)) return;
    zr::file::writeAtomic(zr::paths::resolve(target), readFactoryCopy(source), mode);
}

}  // namespace

// Built before the proxy that uses it, destroyed after it.
struct SystemdConnection {
    std::unique_ptr<sdbus::IConnection> connection = sdbus::createSystemBusConnection();
};

class SystemdManagerProxy final
    : private SystemdConnection,
      public sdbus::ProxyInterfaces<org::freedesktop::systemd1::Manager_proxy> {
public:
    // A system-bus connection of its own whose event loop runs on its own
    // thread. Losing that connection is logged (the next restart call then
    // fails); it must not abort the service.
    SystemdManagerProxy() : ProxyInterfaces(*connection, kDestination, kObjectPath) {
        registerProxy();
        loop_ = zr::dbus::startEventLoop(*connection, [](const std::string& reason) {
            LOG(error) << "NetReset: lost the connection to systemd: " << reason;
        });
    }
    ~SystemdManagerProxy() {
        unregisterProxy();
        connection->leaveEventLoop();
        if (loop_.joinable()) loop_.join();
    }

    void setTimeout(std::chrono::microseconds timeout) {
        getProxy().getConnection().setMethodCallTimeout(timeout);
    }

private:
    std::thread loop_;
};

NetReset::NetReset(std::string networkFile, std::string defaultNetworkFile,
                   std::string settingsFile, std::string defaultSettingsFile,
                   std::function<void()> settingsResetCallback,
                   std::function<void()> networkResetCallback)
    : eventCallbackBase(kCode),
      networkFile(std::move(networkFile)),
      defaultNetworkFile(std::move(defaultNetworkFile)),
      settingsFile(std::move(settingsFile)),
      defaultSettingsFile(std::move(defaultSettingsFile)),
      redLedFile(zr::paths::kRedLedBrightness),
      blueLedTriggerFile(zr::paths::kBlueLedTrigger),
      settingsResetCallback(std::move(settingsResetCallback)),
      networkResetCallback(std::move(networkResetCallback)) {
    systemdProxy = std::make_unique<SystemdManagerProxy>();
}

NetReset::~NetReset() = default;

void NetReset::setRestartTimeout(std::chrono::microseconds timeout) {
    systemdProxy->setTimeout(timeout);
}

NetReset::Clock::time_point NetReset::now() const {
    return Clock::now();
}

void NetReset::callRet(int value) {
    if (value == 1) {
        pressTime = now();
        return;
    }
    // An auto-repeat is neither a press nor a release.
    if (value == 2) return;

    releaseTime = now();
    try {
        runSequence();
    } catch (const std::exception& e) {
        LOG(error) << "NetReset: reset sequence stopped: " << e.what();
    } catch (...) {
        LOG(error) << "NetReset: reset sequence stopped by an unknown error";
    }
}

void NetReset::runSequence() {
    // With no press seen since start (the key was held while the service
    // started) the duration is unknown: take it as a long press.
    bool longPress = true;
    if (pressTime) {
        const auto held =
            std::chrono::duration_cast<std::chrono::microseconds>(releaseTime - *pressTime);
        longPress = held.count() >= kLongPressMicroseconds;
    }

    restoreNetworkFile();
    if (!longPress) {
        blink(1);
        restartNetwork();
        return;
    }
    restoreSettingsFile();
    blink(5);
    settingsResetCallback();
    restartNetwork();
}

void NetReset::restoreNetworkFile() {
    restoreFrom(defaultNetworkFile, networkFile, kNetworkFileMode);
}

void NetReset::restoreSettingsFile() {
    restoreFrom(defaultSettingsFile, settingsFile, kSettingsFileMode);
}

void NetReset::restartNetwork() {
    // The reply names the queued job, which nobody follows.
    (void)systemdProxy->RestartUnit(unitName, unitMode);
    networkResetCallback();
}

void NetReset::writeFile(const std::string& path, const std::string& text) {
    // LED class files exist or the path is wrong: never create one, which
    // would hide a wrong path behind a write that does nothing. The LEDs only
    // inform, so a failure is logged and the sequence goes on.
    const std::string file = zr::paths::resolve(path);
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        LOG(error) << "NetReset: cannot open LED file " << zr::text::forLog(file) << ": "
                   << std::strerror(err);
        return;
    }
    ssize_t n;
    do {
        n = ::write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int err = errno;
        LOG(error) << "NetReset: cannot write LED file " << zr::text::forLog(file) << ": "
                   << std::strerror(err);
    }
    ::close(fd);
}

void NetReset::blink(int count) {
    writeFile(blueLedTriggerFile, noneText);
    for (int i = 0; i < count; ++i) {
        writeFile(redLedFile, onText);
        std::this_thread::sleep_for(kBlinkPhase);
        writeFile(redLedFile, offText);
        if (count != 1) std::this_thread::sleep_for(kBlinkPhase);
    }
    writeFile(blueLedTriggerFile, heartbeatText);
}

}  // namespace netReset

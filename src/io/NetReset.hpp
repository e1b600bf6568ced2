#pragma once
// Handler of the front-panel reset key (input code 261).
//
// A short press (under 6 s) puts the factory network configuration back and
// restarts systemd-networkd; a long press (6 s or more, or a release with no
// press seen since start) also puts the factory settings back and has the
// settings server reload them. The LEDs show which of the two was recognised;
// every finished restart is announced through the network-reset callback.
//
// Paths are the system names (as on the board); they are resolved through
// zr::paths::resolve when the files are opened.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "io/eventCallbackBase.hpp"

namespace netReset {

class SystemdManagerProxy;

class NetReset : public eventCallbackBase {
public:
    static constexpr std::uint16_t kCode = 261;

    // Opens a system-bus connection of its own for the systemd proxy, with its
    // event loop on a thread of its own. Throws sdbus::Error when the bus
    // cannot be reached.
    NetReset(std::string networkFile, std::string defaultNetworkFile, std::string settingsFile,
             std::string defaultSettingsFile, std::function<void()> settingsResetCallback,
             std::function<void()> networkResetCallback);
    ~NetReset() override;
    NetReset(const NetReset&) = delete;
    NetReset& operator=(const NetReset&) = delete;

    // 1 records the press; 0 (release) runs one reset sequence; 2 (auto-repeat)
    // carries no new key state and is ignored, so that a held key can reach the
    // long press. Blocks for the LED sequence (up to 5 s) and the restart call.
    // A failing step is logged and ends the sequence there (no restart and no
    // network-reset announcement after a failure); nothing is thrown.
    void callRet(int value) override;

    // Time-out of the restart call; zero (the default) is the D-Bus library's
    // own default (25 s).
    void setRestartTimeout(std::chrono::microseconds timeout);

protected:
    using Clock = std::chrono::steady_clock;
    // Time of a key event. Monotonic: a clock step while the key is held (the
    // first time synchronisation after boot) must not change the press length.
    virtual Clock::time_point now() const;

private:
    void runSequence();
    void restoreNetworkFile();
    void restoreSettingsFile();
    void restartNetwork();
    void writeFile(const std::string& path, const std::string& text);
    void blink(int count);

    std::string networkFile;
    std::string defaultNetworkFile;
    std::string settingsFile;
    std::string defaultSettingsFile;
    const std::string redLedFile;
    const std::string blueLedTriggerFile;
    const std::string heartbeatText = "heartbeat";
    const std::string noneText = "none";
    const std::string onText = "1";
    const std::string offText = "0";
    std::unique_ptr<SystemdManagerProxy> systemdProxy;
    const std::string unitName = "systemd-networkd.service";
    const std::string unitMode = "replace";
    std::function<void()> settingsResetCallback;
    std::function<void()> networkResetCallback;
    std::optional<Clock::time_point> pressTime;
    Clock::time_point releaseTime{};
};

}  // namespace netReset

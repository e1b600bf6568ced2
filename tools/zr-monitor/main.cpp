// zr-monitor: prints the sensor's live readings from the system bus in a form
// a person can read. Used by the demo; not a deliverable.

#include <signal.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <sdbus-c++/sdbus-c++.h>
#include <string>

#include "config/Records.hpp"
#include "zr20dbus/Data_proxy.h"

namespace {

class Monitor final : public sdbus::ProxyInterfaces<com::quorv::Sensor::zr20::Data_proxy> {
public:
    explicit Monitor(sdbus::IConnection& connection)
        : ProxyInterfaces(connection, "com.quorv.Sensor.zr20", "/com/quorv/Sensor/zr20") {
        registerProxy();
    }
    ~Monitor() { unregisterProxy(); }

private:
    // Field 0 is the channel number, and 0 stands for the total, which also gets a blank line
    // after it. Fields 5 to 10 each add a space-led alarm name, and substr(1) drops the first
    // space. Example: flags 5 and 8 set give " fwd-min vswr-max", printed as "  [fwd-min
    // vswr-max]". Fields 11 and 12 add the PTT and ALARM marks.
    void onDataAvailable(const MeasurementRecord& r) override {
        const auto n = r.get<0>();
        std::string alarms;
        if (r.get<5>()) alarms += " fwd-min";
        if (r.get<6>()) alarms += " fwd-max";
        if (r.get<7>()) alarms += " vswr-min";
        if (r.get<8>()) alarms += " vswr-max";
        if (r.get<9>()) alarms += " input-1";
        if (r.get<10>()) alarms += " input-2";
        // snprintf cuts the line at 255 characters instead of overrunning the buffer. The
        // temporary strings behind the two c_str() calls live until the call ends.
        char line[256];
        std::snprintf(line, sizeof line,
                      "%-8s forward %10.4f  reflected %10.4f  VSWR %6.3f  %5.1f C%s%s%s",
                      n == 0 ? "total" : ("channel " + std::to_string(n)).c_str(), r.get<1>(),
                      r.get<2>(), r.get<3>(), r.get<4>(), r.get<11>() ? "  PTT" : "",
                      r.get<12>() ? "  ALARM" : "",
                      alarms.empty() ? "" : ("  [" + alarms.substr(1) + "]").c_str());
        std::cout << line << std::endl;
        if (n == 0) std::cout << std::endl;
    }

    void onLastThresholdMeasurement(const MaxHoldRecord& r) override {
        // Field 4 is taken as seconds since the epoch and printed as local time of day only.
        const std::time_t t = static_cast<std::time_t>(r.get<4>());
        char when[64];
        std::strftime(when, sizeof when, "%H:%M:%S", std::localtime(&t));
        std::printf("max hold channel %u: forward %.4f reflected %.4f VSWR %.3f at %s\n",
                    static_cast<unsigned>(r.get<0>()), r.get<1>(), r.get<2>(), r.get<3>(), when);
        // printf bypasses std::cout, so stdout is flushed here to keep lines prompt when the
        // output is piped.
        std::fflush(stdout);
    }

    void onNetworkReset() override { std::cout << "network reset" << std::endl; }
};

}  // namespace

// Runs until SIGINT or SIGTERM, then leaves the event loop. Leaving the try block destroys the
// monitor, which unregisters its proxy.
int main() {
    try {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        // The signals are blocked before the connection exists, so the event-loop thread started
        // later inherits the mask. sigwait then receives them instead of their default action
        // ending the process.
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);

        auto connection = sdbus::createSystemBusConnection();
        Monitor monitor(*connection);
        // Signals are handled on the connection's own thread, while this thread only waits for a
        // stop signal.
        connection->enterEventLoopAsync();
        int sig = 0;
        sigwait(&stop, &sig);
        connection->leaveEventLoop();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "zr-monitor: " << e.what() << std::endl;
        return 1;
    }
}

#pragma once
// The thread that commits SET requests to the service, one at a time, on a
// bus connection of its own whose calls give up after kCallTimeout: a
// stalled service holds this thread, never the SNMP thread. Once a call has
// gone unanswered the instance is known silent: the SNMP thread refuses the
// sets addressed to it at once, and this thread keeps a ping in flight to it
// and looks for the answer every kProbeInterval, until it answers, is found
// to have left the bus, or another instance takes over the service's name.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "SetPlan.hpp"

class SensorModel;

namespace agentset {

class SetWriter {
public:
    using Clock = std::chrono::steady_clock;
    // One call to the service; a request gets kRequestTime in all, so that
    // the manager hears the outcome well within its own time-out.
    static constexpr std::chrono::milliseconds kCallTimeout{2000};
    static constexpr std::chrono::milliseconds kRequestTime{4000};
    static constexpr std::chrono::milliseconds kProbeInterval{250};

    SetWriter(SensorModel& model, std::unique_ptr<ServiceAccess> service);
    ~SetWriter();  // ends the thread after the request in hand
    SetWriter(const SetWriter&) = delete;
    SetWriter& operator=(const SetWriter&) = delete;

    // `done` runs on the SNMP thread, with the outcome. Any thread.
    void submit(SetPlan plan, std::function<void(const SetOutcome&)> done);
    // The instance is known not to answer: a set to it is refused without
    // the writer. Any thread; makes no call.
    bool silent(const std::string& instance);

private:
    struct Job {
        SetPlan plan;
        Clock::time_point deadline;
        std::function<void(const SetOutcome&)> done;
    };
    void run();
    void execute(Job& job);
    void probe();
    // After a call or a probe: `instance`, the one addressed, is silent or
    // not from now on.
    void track(const std::string& instance);

    SensorModel& model_;
    std::unique_ptr<ServiceAccess> service_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::string silent_;     // the instance known not to answer, or empty
    bool left_ = false;      // and it has left the bus: not probed
    bool refusing_ = false;  // writer thread only: the refusal is logged once
    std::thread thread_;
};

// The service's instances on the system bus, through a connection of our own.
std::unique_ptr<ServiceAccess> busService(const std::string& objectPath);

}  // namespace agentset

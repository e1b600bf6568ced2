#include "SetWriter.hpp"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <sdbus-c++/sdbus-c++.h>
#include <syslog.h>

#include <set>
#include <utility>

#include "AgentDbus.hpp"
#include "AgentLog.hpp"
#include "ChannelCoding.hpp"
#include "Coding.hpp"
#include "SensorModel.hpp"
#include "SnmpQueue.hpp"
#include "zr20dbus/Data_proxy.h"

namespace agentset {

namespace {

// Only for the method resetAlarm: never registered, so its signals are not
// subscribed and the measurement records do not come to this connection.
class DataClient final : public sdbus::ProxyInterfaces<com::quorv::Sensor::zr20::Data_proxy> {
public:
    DataClient(sdbus::IConnection& connection, const std::string& destination,
               const std::string& objectPath)
        : ProxyInterfaces(connection, destination, objectPath) {}
    ~DataClient() { unregisterProxy(); }

private:
    void onDataAvailable(const MeasurementRecord&) override {}
    void onLastThresholdMeasurement(const MaxHoldRecord&) override {}
    void onNetworkReset() override {}
};

using Result = ServiceAccess::Result;

// Once per kind of failure: a manager retrying against a stopped service
// must not fill the log.
void logFailure(const std::string& property, const std::string& step, const sdbus::Error& e) {
    static std::mutex mutex;
    static std::set<std::string> seen;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!seen.insert(e.getName()).second) return;
    }
    agentlog::write(LOG_ERR, "set of " + property + " failed (" + e.getName() + ") " + step + ": " +
                                 e.getMessage() + " (further failures of this kind are not logged)");
}

// No reply in time, or the peer gone before it replied: the call may have
// been (or may yet be) carried out.
bool withoutAnswer(const sdbus::Error& e) {
    const std::string& name = e.getName();
    return name == "org.freedesktop.DBus.Error.NoReply" ||
           name == "org.freedesktop.DBus.Error.Timeout" ||
           name == "org.freedesktop.DBus.Error.TimedOut";
}

// The bus knows no such unique name: the instance has left it for good (a
// killed instance's ping in flight gets NoReply, the next ping this).
bool leftBus(const sdbus::Error& e) {
    const std::string& name = e.getName();
    return name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
           name == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

// Runs no event loop: only this thread's own calls use the connection, and
// sd-bus reads their replies itself. A lost bus makes the calls fail (the
// request answers commitFailed); the model's own connections end the agent.
class BusService final : public ServiceAccess {
public:
    explicit BusService(std::string objectPath) : objectPath_(std::move(objectPath)) {
        connection_.get().setMethodCallTimeout(SetWriter::kCallTimeout);
    }
    ~BusService() override {
        data_.reset();
        manager_.reset();
    }

    void address(const std::string& instance) override {
        if (manager_ && instance == instance_) return;
        data_.reset();
        manager_.reset();
        manager_ = std::make_unique<ManagerProperties>(connection_.get(), instance, objectPath_);
        data_ = std::make_unique<DataClient>(connection_.get(), instance, objectPath_);
        instance_ = instance;
        stalled_ = false;
        left_ = false;
        pinging_ = false;  // a ping in flight went with the old proxy
    }

    Result get(const std::string& property, sdbus::Variant& value) override {
        return call(property, "reading it", [&] { value = manager_->get(property); });
    }
    Result set(const std::string& property, const sdbus::Variant& value) override {
        return call(property, "writing it", [&] { manager_->set(property, value); });
    }
    Result resetAlarm() override {
        return call("resetAlarm", "calling it", [&] { data_->resetAlarm(); });
    }
    bool answering() override { return !stalled_ && !left_; }
    bool left() override { return left_; }
    // One ping in flight at most, which queues behind everything sent before
    // it: its answer tells that the service runs again and has dealt with
    // the calls it missed. The reply is taken here, as this connection has
    // no loop.
    void probe() override {
        try {
            while (connection_.get().processPendingRequest()) {
            }
            if (!stalled_ || left_ || pinging_) return;
            manager_->ping([this](const sdbus::Error* e) {
                pinging_ = false;
                left_ = e != nullptr && leftBus(*e);
                stalled_ = e != nullptr && withoutAnswer(*e);
            });
            pinging_ = true;
        } catch (const sdbus::Error& e) {
            // Not sent: the calls of the next set will tell what is wrong.
            stalled_ = withoutAnswer(e);
        }
    }

private:
    template <typename F>
    Result call(const std::string& property, const std::string& step, F&& f) {
        try {
            f();
            stalled_ = false;
            return Result::Done;
        } catch (const sdbus::Error& e) {
            logFailure(property, step, e);
            left_ = leftBus(e);
            stalled_ = withoutAnswer(e);
            return stalled_ ? Result::NoAnswer : Result::Refused;
        }
    }

    const std::string objectPath_;
    std::string instance_;
    BusConnection connection_;
    std::unique_ptr<ManagerProperties> manager_;
    std::unique_ptr<DataClient> data_;
    // Writer thread only.
    bool stalled_ = false;
    bool left_ = false;
    bool pinging_ = false;
};

// The model shows what the service took at once, so that the next request
// is checked against it; the service's PropertiesChanged confirms it later.
void showWritten(SensorModel& model, const SetPlan& plan, const SetOutcome& outcome) {
    {
        std::lock_guard<std::mutex> lock(model.modelMutex);
        for (const auto& w : plan.properties) {
            if (w.show) w.show(model);
        }
        if (outcome.addresses) {
            for (std::size_t i = 1; i <= model.targetAddresses.count(); ++i) {
                if (i <= outcome.addresses->size()) model.targetAddresses.put(i, (*outcome.addresses)[i - 1]);
            }
        }
    }
    if (outcome.channels) channelcoding::showCommitted(model, *outcome.channels);
}

}  // namespace

std::unique_ptr<ServiceAccess> busService(const std::string& objectPath) {
    return std::make_unique<BusService>(objectPath);
}

SetWriter::SetWriter(SensorModel& model, std::unique_ptr<ServiceAccess> service)
    : model_(model), service_(std::move(service)), thread_([this] { run(); }) {}

SetWriter::~SetWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SetWriter::submit(SetPlan plan, std::function<void(const SetOutcome&)> done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back({std::move(plan), Clock::now() + kRequestTime, std::move(done)});
    }
    wake_.notify_one();
}

bool SetWriter::silent(const std::string& instance) {
    std::lock_guard<std::mutex> lock(mutex_);
    return !instance.empty() && instance == silent_;
}

void SetWriter::run() {
    auto nextProbe = Clock::now();
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const auto ready = [this] { return stopping_ || !jobs_.empty(); };
            const bool probing = !silent_.empty() && !left_;
            if (!probing) {
                wake_.wait(lock, ready);
            } else {
                wake_.wait_until(lock, nextProbe, ready);
            }
            if (stopping_) return;
            if (probing && Clock::now() >= nextProbe) {
                lock.unlock();
                probe();
                nextProbe = Clock::now() + kProbeInterval;
                continue;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        execute(job);
    }
}

void SetWriter::probe() {
    std::string instance;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        instance = silent_;
    }
    service_->probe();
    track(instance);
}

void SetWriter::track(const std::string& instance) {
    const bool answering = service_->answering();
    const bool left = !answering && service_->left();
    std::string was;
    bool wasLeft = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        was = silent_;
        wasLeft = left_;
        silent_ = answering ? std::string() : instance;
        left_ = left;
    }
    // One record each way per episode; the refusals between them are the
    // SNMP thread's, which does not log. An instance that left ends its
    // episode for good, with no answer to wait for.
    const auto leftTheBus = [this](const std::string& gone) {
        agentlog::write(LOG_ERR, "set: " + model_.destination + " (" +
                                     agentcoding::bounded(gone) + ") left the bus");
    };
    // A set addressed to another instance means that one took over the
    // service's name, which the silent one, never releasing it nor letting
    // it be replaced, gives up only by leaving the bus. Its episode ends
    // here when the probe has not yet found it gone: a restart can come
    // before the probe's next look, and the probe stops with the switch.
    if (!was.empty() && was != instance && !wasLeft) leftTheBus(was);
    if (left) {
        if (!wasLeft || was != instance) leftTheBus(instance);
    } else if (!answering && was != instance) {
        agentlog::write(LOG_ERR, "set: " + model_.destination +
                                     " does not answer; sets to it are refused at once "
                                     "until it does");
    } else if (answering && was == instance && !was.empty()) {
        agentlog::write(LOG_NOTICE, "set: " + model_.destination + " answers again");
    }
}

void SetWriter::execute(Job& job) {
    bool answered = false;
    const auto mayStart = [&] { return Clock::now() + kCallTimeout <= job.deadline; };
    const auto answer = [&](const SetOutcome& outcome) {
        answered = true;
        if (outcome.status == 0) showWritten(model_, job.plan, outcome);
        // Before the outcome goes: the set after this one is already
        // refused at once when this one found the service silent.
        if (!job.plan.service.empty()) track(job.plan.service);
        snmpQueue().post([done = job.done, outcome] { done(outcome); });
    };
    try {
        // No instance whose settings are in force (gone, or a new one not yet
        // read): nothing is written anywhere.
        if (job.plan.service.empty()) {
            if (!refusing_) {
                agentlog::write(LOG_ERR, "set refused: no instance of " + model_.destination +
                                             " whose settings are in force (further refusals "
                                             "are not logged)");
                refusing_ = true;
            }
            SetOutcome refused;
            refused.status = SNMP_ERR_COMMITFAILED;
            return answer(refused);
        }
        refusing_ = false;
        service_->address(job.plan.service);
        commitPlan(job.plan, *service_, mayStart, answer);
        // The put-backs after the answer may have found it silent too.
        track(job.plan.service);
    } catch (const std::exception& e) {
        // Only a broken bus library could get here; the request must still end.
        agentlog::write(LOG_ERR, std::string("set: commit abandoned: ") + e.what());
        if (!answered) {
            SetOutcome failed;
            failed.status = SNMP_ERR_COMMITFAILED;
            answer(failed);
        }
    }
}

}  // namespace agentset

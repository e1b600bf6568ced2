#pragma once
// Work for the SNMP thread. Net-SNMP is single-threaded: D-Bus threads post
// what needs the library here; the SNMP loop watches the eventfd and runs the
// tasks between requests, so a request never sees half a rebuild.

#include <deque>
#include <functional>
#include <mutex>

class SnmpQueue {
public:
    SnmpQueue();
    ~SnmpQueue();
    SnmpQueue(const SnmpQueue&) = delete;
    SnmpQueue& operator=(const SnmpQueue&) = delete;

    void post(std::function<void()> task);  // any thread
    int fd() const { return fd_; }          // readable while tasks wait
    void runPending();                      // SNMP thread only

private:
    int fd_ = -1;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

// The process's queue (created on first use).
SnmpQueue& snmpQueue();

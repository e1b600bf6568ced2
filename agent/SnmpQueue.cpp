#include "SnmpQueue.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <utility>

SnmpQueue::SnmpQueue() {
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

SnmpQueue::~SnmpQueue() {
    if (fd_ >= 0) ::close(fd_);
}

void SnmpQueue::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    // Only EAGAIN (counter at its limit) can fail here; the fd is readable then anyway.
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

void SnmpQueue::runPending() {
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        batch.swap(tasks_);
    }
    // Tasks run without our lock: they call into Net-SNMP and may post again.
    for (auto& task : batch) {
        if (task) task();
    }
}

SnmpQueue& snmpQueue() {
    static SnmpQueue queue;
    return queue;
}

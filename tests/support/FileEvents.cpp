/*
 * Records, on a thread of its own, each close-after-write and each move into place of chosen
 * files, read from one non-blocking inotify descriptor that watches every listed directory. The
 * constructor sets up the watches and the stop pipe, then starts loop(). loop() turns each
 * matching event into an Event through the describe callback and appends it under mutex_, waking
 * any drain() that waits on cv_. drain() writes a sentinel file and waits until that file's event
 * is the newest one, then returns and clears everything before it. The destructor stops loop()
 * through the stop pipe, joins it, and only then closes the descriptors.
 */
#include "support/FileEvents.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <stdexcept>

#include "support/TestSupport.hpp"

namespace zr::test {

FileEvents::FileEvents(const Watches& watches, Describe describe)
    : watches_(watches),
      describe_(std::move(describe)),
      fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    // The stop pipe is what lets the destructor wake loop() out of its poll, which has no timeout;
    // without it the thread could never be joined.
    if (fd_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("inotify failed");
    for (const auto& entry : watches_) {
        const std::string& dir = entry.first;
        const int wd = ::inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
        if (wd < 0) throw std::runtime_error("cannot watch " + dir);
        // An inotify event carries only the watch descriptor and the bare file name, so loop()
        // maps the descriptor back to its directory through dirs_.
        dirs_[wd] = dir;
    }
    // Started last, once dirs_ is complete, because loop() reads dirs_ and watches_ without taking
    // the mutex.
    thread_ = std::thread([this] { loop(); });
}

FileEvents::~FileEvents() {
    // Any byte makes the pipe's read end readable, which loop() takes as the signal to return.
    const char b = 0;
    (void)!::write(stop_[1], &b, 1);
    // Joined before the close calls, so loop() never polls or reads a closed descriptor.
    thread_.join();
    ::close(fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
}

std::vector<FileEvents::Event> FileEvents::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<std::string> FileEvents::texts() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.text);
    return out;
}

std::vector<FileEvents::Event> FileEvents::drain(const std::string& sentinelPath,
                                                 std::chrono::milliseconds timeout) {
    const auto slash = sentinelPath.find_last_of('/');
    // For "/tmp/x/s" this looks up directory "/tmp/x" and then file name "s"; with no slash, slash
    // is npos and the first check throws.
    const auto dir = watches_.find(sentinelPath.substr(0, slash));
    if (slash == std::string::npos || dir == watches_.end() ||
        !dir->second.count(sentinelPath.substr(slash + 1)))
        throw std::invalid_argument("sentinel not watched: " + sentinelPath);
    const std::string label = dir->second.at(sentinelPath.substr(slash + 1));

    writeFile(sentinelPath, "");
    std::unique_lock<std::mutex> lock(mutex_);
    const bool seen = cv_.wait_for(
        lock, timeout, [&] { return !events_.empty() && events_.back().label == label; });
    if (!seen) throw std::runtime_error("sentinel not seen");
    // Everything except the final sentinel event. The mutex is held from the end of the wait to
    // the clear, so no event can slip in between them.
    std::vector<Event> out(events_.begin(), events_.end() - 1);
    events_.clear();
    return out;
}

void FileEvents::loop() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        pollfd pfds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(pfds, 2, -1) < 0) continue;
        // Activity on the stop pipe ends the thread, even if inotify events are still unread.
        if (pfds[1].revents) return;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // The descriptor is non-blocking, so a read with nothing queued returns -1 and the loop
        // goes back to poll.
        if (n <= 0) continue;
        // One timestamp serves every event read in this batch.
        const auto at = Clock::now();
        for (char* p = buffer; p < buffer + n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(p);
            // Each record is the fixed header plus len bytes of NUL-padded name. The pointer moves
            // to the next record before any of the skips below.
            p += sizeof(inotify_event) + ev->len;
            // Events about a watched directory itself carry no name and are ignored.
            if (ev->len == 0) continue;
            const auto dir = dirs_.find(ev->wd);
            if (dir == dirs_.end()) continue;
            const auto& labels = watches_.at(dir->second);
            const auto label = labels.find(ev->name);
            if (label == labels.end()) continue;
            // describe runs before the lock is taken, so reading the file does not hold up
            // events() or drain().
            std::string text = describe_(label->second, dir->second + "/" + ev->name);
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back({at, label->second, std::move(text)});
            cv_.notify_all();
        }
    }
}

// For the content "a\nb\n", the trailing newline is dropped, the last line is "b", and the result
// is "label=b". Empty or single-line content is kept whole.
std::string labelWithLastLine(const std::string& label, const std::string& path) {
    std::string content = readFile(path);
    if (!content.empty() && content.back() == '\n') content.pop_back();
    const auto lastLine = content.find_last_of('\n');
    if (lastLine != std::string::npos) content = content.substr(lastLine + 1);
    return label + "=" + content;
}

}  // namespace zr::test

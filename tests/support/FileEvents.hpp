#pragma once
// Follows chosen files through one inotify queue and records, in the order in
// which they happened, each write-and-close or rename into place of one of
// them. One queue for all directories keeps the order across them.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zr::test {

class FileEvents {
public:
    using Clock = std::chrono::steady_clock;
    struct Event {
        Clock::time_point at;  // when the event was read from the queue
        std::string label;
        std::string text;  // what `describe` made of it
    };
    // directory -> (file name -> label)
    using Watches = std::map<std::string, std::map<std::string, std::string>>;
    // The recorded text of an event from the file's label and full path; runs
    // on the recorder's thread right after the event is read.
    using Describe = std::function<std::string(const std::string& label, const std::string& path)>;

    FileEvents(const Watches& watches, Describe describe);
    ~FileEvents();
    FileEvents(const FileEvents&) = delete;
    FileEvents& operator=(const FileEvents&) = delete;

    std::vector<Event> events() const;
    std::vector<std::string> texts() const;

    // Writes the watched file `sentinelPath` and returns everything recorded
    // before it, forgetting all: the queue is in order, so every earlier event
    // has been seen once the sentinel's has. Throws when it does not come.
    std::vector<Event> drain(const std::string& sentinelPath,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void loop();

    Watches watches_;
    Describe describe_;
    int fd_;
    int stop_[2];
    std::map<int, std::string> dirs_;  // watch descriptor -> directory
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    std::thread thread_;
};

// The text "label=content" with only the content's last line, without the
// line end.
std::string labelWithLastLine(const std::string& label, const std::string& path);

}  // namespace zr::test

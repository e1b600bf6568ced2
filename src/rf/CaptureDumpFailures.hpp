#pragma once
// What the log says about dump paths that keep failing. A capture rewrites
// its dumps several times a second, so a full partition or a missing folder
// must not put a record into the log for every capture; nor may a dump that
// happens to fit in between (a shorter one, after the log cut a record off
// again) start the story over. Per path the memory keeps the kind of the
// failure, when the path was last spoken of and how many dumps were lost
// since: at most one record a minute while the failures go on, and every
// lost dump counted in a record once the path is written again.
//
// The time is passed in, so that the decisions can be checked without a
// clock; the caller logs what is decided, after the memory's lock is let go.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace capture_dump {

// What went wrong at a path: the call that failed, with its errno, or a
// refusal of what stands there, with its file type bits.
struct Failure {
    enum Call : std::uint8_t { create, write, refusal };
    Call call = create;
    int reason = 0;

    bool operator==(const Failure& other) const {
        return call == other.call && reason == other.reason;
    }
    bool operator!=(const Failure& other) const { return !(*this == other); }
};

// What the log is to say about a path.
struct Record {
    enum Kind : std::uint8_t { nothing, failure, writtenAgain };
    Kind kind = nothing;
    Failure what;  // the failure said, for `failure`
    // Dumps lost at the path since the last record about it, this record's
    // own dump included; 0 for the first record of an episode.
    std::uint64_t lost = 0;
};

// The text of a record about `path`: "WriteCaptureDump(): cannot write
// <path>: <reason>" (or "cannot create"), "WriteCaptureDump(): not writing
// <path>: it is a FIFO, not a regular file" or "WriteCaptureDump(): <path>
// written again", with "; <n> dumps lost since the last record" when there
// is a count.
std::string recordText(const std::string& path, const Record& record);

class FailureMemory {
public:
    using Clock = std::chrono::steady_clock;
    // Least time between two records about one path while its episode lasts.
    static constexpr std::chrono::minutes kInterval{1};
    // Paths remembered at once; a program writes two.
    static constexpr std::size_t kSlots = 4;

    // The records called for when a dump at `path` failed as `failure` at
    // `now`. A path forgotten to make room has its lost dumps said there.
    struct Decision {
        Record record;
        std::string forgottenPath;
        Record forgotten;
    };
    Decision failed(const std::string& path, const Failure& failure, Clock::time_point now);

    // The record called for when a dump at `path` was written at `now`.
    // Takes the lock only while some path is remembered.
    Record succeeded(const std::string& path, Clock::time_point now);

    // False while no path is remembered: a written dump then needs neither
    // the clock nor the lock.
    bool remembersAny() const { return any_.load(std::memory_order_relaxed); }

private:
    struct Slot {
        bool used = false;
        std::string path;
        Failure failure;
        Clock::time_point lastRecord;
        std::uint64_t lost = 0;  // since lastRecord
    };
    Slot* find(const std::string& path);
    Slot& room(Decision& decision);
    void updateAny();

    std::mutex mutex_;
    Slot slots_[kSlots];
    std::atomic<bool> any_{false};
};

}  // namespace capture_dump

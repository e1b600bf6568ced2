// When the log speaks of a dump path that keeps failing: the failure memory's
// decisions for failures and written dumps at given times, record by record,
// and the texts of those records.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "rf/CaptureDumpFailures.hpp"
#include "support/TestSupport.hpp"

namespace {

using capture_dump::Failure;
using capture_dump::FailureMemory;
using capture_dump::Record;
using namespace std::chrono_literals;

// Each name maps to a failure kind plus an errno or, for a refusal, the file-type bits S_IFIFO;
// the step tables refer to failures by these names.
const std::map<std::string, Failure> kFailures = {{"write ENOSPC", {Failure::write, ENOSPC}},
                                                  {"write EFBIG", {Failure::write, EFBIG}},
                                                  {"write ENOENT", {Failure::write, ENOENT}},
                                                  {"create ENOENT", {Failure::create, ENOENT}},
                                                  {"refused FIFO", {Failure::refusal, S_IFIFO}}};

// Linear reverse lookup in kFailures; a failure missing from the table prints "?", which no
// expectation contains, so it shows up as a mismatch.
std::string nameOf(const Failure& failure) {
    for (const auto& [name, f] : kFailures)
        if (f == failure) return name;
    return "?";
}

// "-" for nothing said, else what is said and, when there is a count,
// ", <n> lost".
std::string describe(const Record& record) {
    std::string text;
    switch (record.kind) {
        case Record::nothing:
            return "-";
        case Record::failure:
            text = nameOf(record.what);
            break;
        case Record::writtenAgain:
            text = "written again";
            break;
    }
    // A count of 0 adds nothing, so the first record of an episode reads as the bare failure name.
    if (record.lost > 0) text += ", " + std::to_string(record.lost) + " lost";
    return text;
}

struct Step {
    std::chrono::milliseconds at;  // since the start of the case
    const char* path;
    const char* event;   // a name of kFailures, or "written"
    const char* expect;  // as describe() gives it; "; <path>: ..." for a path forgotten
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    bool remembersAfter;  // some path is still remembered at the end
};

// Each case runs on a fresh FailureMemory. In the first case, the failures at 1 ms, 30 s and
// 59.999 s are counted silently. The one at exactly 60 s is said with 4 lost, covering those three
// and itself, and the next minute runs from that record, so 61 s and 120 s give 2 lost. Successes
// at 5 s and 59 s do not reset the minute. A path with nothing lost for a minute after its last
// record is forgotten, so the failure at 181 s is said afresh.
TEST(CaptureDumpFailures, SayEachPathAtMostOnceAMinuteAndEveryLostDumpOnceWrittenAgain) {
    // In the eviction case a, b, c and d fill the memory, and the fifth path e pushes out b: b was
    // said longest ago among the paths with nothing unsaid, while a is kept because its failure at
    // 4 s is unsaid. At 10 s every path has unsaid losses, so a, said at 0 s, goes and its 1 lost
    // is reported with f's record. At 11 s f goes, because its failure was just said.
    const Case cases[] = {
        {"repeats are counted and said a minute after the last record",
         {{0ms, "i", "write ENOSPC", "write ENOSPC"},
          {1ms, "i", "write ENOSPC", "-"},
          {30s, "i", "write ENOSPC", "-"},
          {59999ms, "i", "write ENOSPC", "-"},
          {60s, "i", "write ENOSPC", "write ENOSPC, 4 lost"},
          {61s, "i", "write ENOSPC", "-"},
          {120s, "i", "write ENOSPC", "write ENOSPC, 2 lost"}},
         true},
        {"a dump that fits in between does not start a new episode",
         {{0s, "i", "write ENOSPC", "write ENOSPC"},
          {5s, "i", "written", "-"},
          {6s, "i", "write ENOSPC", "-"},
          {59s, "i", "written", "-"},
          {60s, "i", "write ENOSPC", "write ENOSPC, 2 lost"}},
         true},
        {"written again a minute on: the lost dumps are said, the next minute forgets",
         {{0s, "i", "write ENOSPC", "write ENOSPC"},
          {10s, "i", "write ENOSPC", "-"},
          {20s, "i", "written", "-"},
          {60s, "i", "written", "written again, 1 lost"},
          {70s, "i", "write ENOSPC", "-"},
          {119s, "i", "written", "-"},
          {120s, "i", "written", "written again, 1 lost"},
          {179s, "i", "written", "-"},
          {180s, "i", "written", "-"},
          {181s, "i", "write ENOSPC", "write ENOSPC"}},
         true},
        {"nothing lost a minute on: the path is forgotten",
         {{0s, "i", "create ENOENT", "create ENOENT"},
          {60s, "i", "written", "-"},
          {61s, "i", "written", "-"}},
         false},
        {"another kind is said at once, with the count since the last record",
         {{0s, "i", "write ENOSPC", "write ENOSPC"},
          {1s, "i", "write ENOSPC", "-"},
          {2s, "i", "write EFBIG", "write EFBIG, 2 lost"},
          {3s, "i", "write EFBIG", "-"},
          {4s, "i", "refused FIFO", "refused FIFO, 2 lost"},
          {5s, "i", "create ENOENT", "create ENOENT, 1 lost"},
          {6s, "i", "write ENOENT", "write ENOENT, 1 lost"},
          {7s, "i", "write ENOENT", "-"},
          {66s, "i", "written", "written again, 1 lost"}},
         true},
        {"each path has its own minute and count",
         {{0s, "i", "write ENOSPC", "write ENOSPC"},
          {30s, "q", "write ENOSPC", "write ENOSPC"},
          {31s, "q", "write ENOSPC", "-"},
          {60s, "i", "write ENOSPC", "write ENOSPC, 1 lost"},
          {61s, "q", "written", "-"},
          {90s, "q", "written", "written again, 1 lost"},
          {150s, "q", "written", "-"},
          {151s, "q", "write ENOSPC", "write ENOSPC"}},
         true},
        {"a full memory forgets the path said longest ago, one with nothing unsaid first",
         {{0s, "a", "write ENOSPC", "write ENOSPC"},
          {1s, "b", "write ENOSPC", "write ENOSPC"},
          {2s, "c", "write ENOSPC", "write ENOSPC"},
          {3s, "d", "write ENOSPC", "write ENOSPC"},
          {4s, "a", "write ENOSPC", "-"},
          {5s, "e", "write ENOSPC", "write ENOSPC"},  // b goes: nothing unsaid
          {6s, "b", "write ENOSPC", "write ENOSPC"},  // c goes
          {7s, "d", "write ENOSPC", "-"},
          {8s, "e", "write ENOSPC", "-"},
          {9s, "b", "write ENOSPC", "-"},
          // Every one has lost dumps unsaid: a's are said as it goes.
          {10s, "f", "refused FIFO", "refused FIFO; a: write ENOSPC, 1 lost"},
          {11s, "a", "write ENOSPC", "write ENOSPC"}},  // f goes: nothing unsaid
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FailureMemory memory;
        // A fixed origin plus each step's offset makes every case's timing independent of the real
        // clock, because the memory only sees the times it is given.
        const auto start = FailureMemory::Clock::time_point{} + 1000h;
        for (const Step& step : c.steps) {
            const auto now = start + step.at;
            std::string said;
            // A "written" step calls succeeded, which returns only a record. Any other event must
            // be a key of kFailures, because at() throws for an unknown name.
            if (std::string(step.event) == "written") {
                said = describe(memory.succeeded(step.path, now));
            } else {
                const auto decision = memory.failed(step.path, kFailures.at(step.event), now);
                said = describe(decision.record);
                // failed also returns the path it evicted to make room, if any, together with that
                // path's final record, appended after a semicolon.
                if (!decision.forgottenPath.empty())
                    said += "; " + decision.forgottenPath + ": " + describe(decision.forgotten);
            }
            EXPECT_EQ(said, step.expect)
                << step.path << " " << step.event << " at " << step.at.count() << " ms";
        }
        // Only the case whose single path goes a quiet minute after its record ends with nothing
        // remembered.
        EXPECT_EQ(memory.remembersAny(), c.remembersAfter);
    }
}

// The records as the log gets them: the failure as it was said before
// there were counts, and the count, singular for one dump.
TEST(CaptureDumpFailures, RecordsNameThePathTheFailureAndTheDumpsLost) {
    zr::test::TempDir dir;
    const std::string path = dir / "i_log.txt";
    struct Case {
        Record record;
        std::string text;
    };
    // A count of 0 adds no clause, 1 gives the singular "dump" and larger counts give "dumps". A
    // writtenAgain record names only the path, not the failure it carries.
    const Case cases[] = {
        {{Record::failure, {Failure::create, ENOENT}, 0},
         "cannot create " + path + ": No such file or directory"},
        {{Record::failure, {Failure::write, ENOSPC}, 1},
         "cannot write " + path + ": No space left on device; 1 dump lost since the last record"},
        {{Record::failure, {Failure::write, ENOSPC}, 216},
         "cannot write " + path +
             ": No space left on device; 216 dumps lost since the last record"},
        {{Record::failure, {Failure::refusal, S_IFIFO}, 3},
         "not writing " + path +
             ": it is a FIFO, not a regular file; 3 dumps lost since the last record"},
        {{Record::writtenAgain, {Failure::write, ENOSPC}, 1},
         path + " written again; 1 dump lost since the last record"},
        {{Record::writtenAgain, {Failure::write, ENOSPC}, 5},
         path + " written again; 5 dumps lost since the last record"},
    };
    // Every text carries the "WriteCaptureDump(): " prefix.
    for (const Case& c : cases)
        EXPECT_EQ(capture_dump::recordText(path, c.record), "WriteCaptureDump(): " + c.text);
}

}  // namespace

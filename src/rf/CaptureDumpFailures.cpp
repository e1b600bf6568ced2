#include "rf/CaptureDumpFailures.hpp"

#include <sys/stat.h>

#include <cstring>
#include <exception>

#include "FileUtil.hpp"
#include "TextSafety.hpp"

namespace capture_dump {

FailureMemory::Decision FailureMemory::failed(const std::string& path, const Failure& failure,
                                              Clock::time_point now) {
    Decision decision;
    std::lock_guard<std::mutex> lock(mutex_);
    Slot* slot = find(path);
    if (!slot) {
        slot = &room(decision);
        *slot = Slot{true, path, failure, now, 0};
        any_.store(true, std::memory_order_relaxed);
        decision.record = Record{Record::failure, failure, 0};
        return decision;
    }
    ++slot->lost;
    // Another kind of failure is news: said at once.
    if (slot->failure != failure || now - slot->lastRecord >= kInterval) {
        decision.record = Record{Record::failure, failure, slot->lost};
        slot->failure = failure;
        slot->lastRecord = now;
        slot->lost = 0;
    }
    return decision;
}

Record FailureMemory::succeeded(const std::string& path, Clock::time_point now) {
    if (!remembersAny()) return {};
    std::lock_guard<std::mutex> lock(mutex_);
    Slot* slot = find(path);
    // Within a minute of the last record the episode goes on: the next
    // failure is counted, not said.
    if (!slot || now - slot->lastRecord < kInterval) return {};
    if (slot->lost == 0) {
        slot->used = false;
        updateAny();
        return {};
    }
    const Record record{Record::writtenAgain, slot->failure, slot->lost};
    slot->lastRecord = now;
    slot->lost = 0;
    return record;
}

FailureMemory::Slot* FailureMemory::find(const std::string& path) {
    for (auto& slot : slots_)
        if (slot.used && slot.path == path) return &slot;
    return nullptr;
}

// A free slot, or the one spoken of longest ago, preferably one with no
// lost dump unsaid; the lost dumps of the one taken are said now.
FailureMemory::Slot& FailureMemory::room(Decision& decision) {
    Slot* best = nullptr;
    for (auto& slot : slots_) {
        if (!slot.used) return slot;
        if (!best || (slot.lost == 0) > (best->lost == 0) ||
            ((slot.lost == 0) == (best->lost == 0) && slot.lastRecord < best->lastRecord))
            best = &slot;
    }
    if (best->lost > 0) {
        decision.forgottenPath = best->path;
        decision.forgotten = Record{Record::failure, best->failure, best->lost};
    }
    return *best;
}

void FailureMemory::updateAny() {
    bool any = false;
    for (const auto& slot : slots_) any = any || slot.used;
    any_.store(any, std::memory_order_relaxed);
}

std::string recordText(const std::string& path, const Record& record) {
    std::string text = "WriteCaptureDump(): ";
    const std::string shown = zr::text::forLog(path);
    if (record.kind == Record::writtenAgain) {
        text += shown + " written again";
    } else if (record.what.call == Failure::refusal) {
        // Named as zr::file's refusals name it: the file the links end at.
        std::string name = path;
        try {
            name = zr::file::resolveLinks(path);
        } catch (const std::exception&) {
        }
        text += "not writing " + shown + ": " +
                (name == path ? std::string("it") : zr::text::forLog(name)) + " is " +
                zr::file::kindOf(static_cast<mode_t>(record.what.reason)) + ", not a regular file";
    } else {
        text += std::string("cannot ") +
                (record.what.call == Failure::create ? "create " : "write ") + shown + ": " +
                std::strerror(record.what.reason);
    }
    if (record.lost > 0)
        text += "; " + std::to_string(record.lost) + (record.lost == 1 ? " dump" : " dumps") +
                " lost since the last record";
    return text;
}

}  // namespace capture_dump

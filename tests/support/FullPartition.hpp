#pragma once
// A partition with no room left, for the writers that must cope with one,
// made without touching any file system of the machine: a small tmpfs over a
// directory of the test's own, in a mount namespace of its own, or the file
// size limit, which plays a full partition for every file of one process
// (the same short write, then an error: EFBIG instead of ENOSPC).

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace zr::test {

// In a process of its own (a forked child, before any thread): moves it into
// a private mount namespace, nothing shared back, and mounts a small tmpfs
// over `dir`. False, with errno, when the system refuses (no root).
bool mountPrivateTmpfs(const std::string& dir);
// Fills the tmpfs that holds `filler` with that file until only `freePages`
// pages are left. False, with errno, when that cannot be done.
bool fillLeaving(const std::string& filler, std::size_t freePages);
// Takes every free inode of the tmpfs that holds `dir` with empty files
// named "filler-<n>" in it; the number made.
int fillInodes(const std::string& dir);

// Limits every file this process writes, and what it starts, to `bytes`,
// with SIGXFSZ ignored so that a write past the limit fails instead of
// ending the process (both survive exec). False, with errno, when refused.
bool limitFileSize(rlim_t bytes);

// What a file that should be empty holds, as a failure message can show it:
// "" when it is empty, else "<n> bytes, <m> of them NUL".
std::string leftover(const std::string& content);

// A tmpfs over `dir` (which must exist) filled up to `freePages` pages, in a
// mount namespace held by a child process while the object lives; outside
// it, `dir` is as it was.
class FullPartition {
public:
    explicit FullPartition(const std::string& dir, std::size_t freePages = 0);
    ~FullPartition();
    FullPartition(const FullPartition&) = delete;
    FullPartition& operator=(const FullPartition&) = delete;

    // False, with the reason, when the system refused it: skip the test.
    bool made() const { return holder_ > 0; }
    const std::string& whyNot() const { return whyNot_; }
    // `path` (absolute) as the programs inside see it, for reading from outside.
    std::string inside(const std::string& path) const;
    // For Process's beforeExec: the program runs inside (or not at all).
    std::function<void()> enter() const;

private:
    pid_t holder_ = -1;
    int namespace_ = -1;  // the holder's mount namespace
    int keep_ = -1;       // the holder ends when this closes
    std::string whyNot_;
};

}  // namespace zr::test

/*
 * Builds the conditions of a full partition for tests: a tiny tmpfs in a private mount namespace
 * filled to a chosen number of free pages, a tmpfs with every inode taken, or a per-process file
 * size limit. FullPartition forks a helper child that runs mountPrivateTmpfs and fillLeaving,
 * reports the outcome over the ready pipe, then blocks reading the keep pipe. Closing the parent's
 * end of keep lets the helper exit. While the helper lives, the parent holds a descriptor on its
 * mount namespace. enter() moves a program into that namespace, and inside() reaches the same
 * files through /proc/<pid>/root.
 */
#include "support/FullPartition.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zr::test {

bool mountPrivateTmpfs(const std::string& dir) {
    // Making / recursively private stops the tmpfs mount from propagating back to the shared
    // namespace. The 512k size and the 64-inode cap keep filling quick.
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=512k,nr_inodes=64") == 0;
}

bool fillLeaving(const std::string& filler, std::size_t freePages) {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Whole pages at page boundaries: tmpfs takes a page whole or fails the
    // write, so the file ends at a page boundary when the tmpfs is full.
    const long page = ::sysconf(_SC_PAGESIZE);
    char block[65536];
    if (page <= 0 || static_cast<std::size_t>(page) > sizeof block) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    // Only the first page of the buffer is used; the check above ensures a page fits in it.
    std::memset(block, 'f', static_cast<std::size_t>(page));
    for (;;) {
        const ssize_t n = ::write(fd, block, static_cast<std::size_t>(page));
        // A whole page written means there was room. A short write falls through to the error path
        // with EIO.
        if (n == page) continue;
        if (n < 0 && errno == EINTR) continue;
        // ENOSPC is the expected end of the loop: the tmpfs is now full.
        if (n < 0 && errno == ENOSPC) break;
        const int err = n < 0 ? errno : EIO;
        ::close(fd);
        errno = err;
        return false;
    }
    struct stat st {};
    // With 4096-byte pages and freePages 2, the filler loses its last 8192 bytes, which hands two
    // pages back to the tmpfs.
    const off_t freed = static_cast<off_t>(freePages) * page;
    const bool ok =
        ::fstat(fd, &st) == 0 && st.st_size >= freed && ::ftruncate(fd, st.st_size - freed) == 0;
    // If the filler is smaller than the room asked for, no call set errno, so ENOSPC is reported
    // instead.
    const int err = ok ? 0 : (errno ? errno : ENOSPC);
    ::close(fd);
    errno = err;
    return ok;
}

int fillInodes(const std::string& dir) {
    int made = 0;
    // Bounded: a tmpfs of a test's own holds a few dozen.
    for (; made < 100000; ++made) {
        const std::string name = dir + "/filler-" + std::to_string(made);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Stops at the first failure, normally when the tmpfs has no inode left.
        if (fd < 0) break;
        ::close(fd);
    }
    return made;
}

bool limitFileSize(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    // Only the soft limit changes; the hard limit keeps its value.
    limit.rlim_cur = bytes;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

std::string leftover(const std::string& content) {
    if (content.empty()) return {};
    const auto nul = std::count(content.begin(), content.end(), '\0');
    // For "ab\0" this gives "3 bytes, 1 of them NUL".
    return std::to_string(content.size()) + " bytes, " + std::to_string(nul) + " of them NUL";
}

FullPartition::FullPartition(const std::string& dir, std::size_t freePages) {
    const std::string filler = dir + "/filler";
    int ready[2], keep[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        whyNot_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    if (::pipe2(keep, O_CLOEXEC) != 0) {
        whyNot_ = std::string("pipe: ") + std::strerror(errno);
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        ::close(ready[0]);
        ::close(keep[1]);
        int result[2] = {0, 0};  // the step that failed, errno
        if (!mountPrivateTmpfs(dir))
            result[0] = 1;
        else if (!fillLeaving(filler, freePages))
            result[0] = 2;
        // errno is sent even on success, where result[0] stays 0 and the parent ignores it.
        result[1] = errno;
        // After a failed setup the helper reports and then exits at once.
        if (::write(ready[1], result, sizeof result) != sizeof result || result[0]) ::_exit(1);
        char byte;
        // Blocks until the parent closes keep[1] or dies. EINTR is retried so that a signal cannot
        // end the namespace early.
        while (::read(keep[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(keep[0]);
    // -1 means no report arrived. If the helper exits without writing, read returns 0 and the
    // message names the helper as ended.
    int result[2] = {-1, 0};
    ssize_t n;
    while ((n = ::read(ready[0], result, sizeof result)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    // The namespace is opened while the helper still blocks on keep, so the helper cannot be gone
    // before the descriptor is taken.
    if (pid > 0 && n == sizeof result && result[0] == 0) {
        namespace_ =
            ::open(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
        if (namespace_ >= 0) {
            holder_ = pid;
            keep_ = keep[1];
            return;
        }
        whyNot_ = std::string("cannot open the mount namespace: ") + std::strerror(errno);
    } else if (pid < 0) {
        whyNot_ = std::string("fork: ") + std::strerror(errno);
    } else {
        whyNot_ = std::string(result[0] == 1   ? "cannot mount a tmpfs in a namespace of its own: "
                              : result[0] == 2 ? "cannot fill the tmpfs: "
                                               : "the helper ended: ") +
                  std::strerror(result[1]);
    }
    ::close(keep[1]);
    // keep[1] is closed before this point, so a helper still waiting on it sees end of file,
    // exits, and can be reaped.
    if (pid > 0) ::waitpid(pid, nullptr, 0);
}

FullPartition::~FullPartition() {
    // A failed construction leaves nothing to release, since its paths already reaped the helper.
    // Closing keep_ before waitpid is what lets the helper end.
    if (!made()) return;
    ::close(namespace_);
    ::close(keep_);
    ::waitpid(holder_, nullptr, 0);
}

std::string FullPartition::inside(const std::string& path) const {
    // Paths under /proc/<pid>/root resolve in the helper's root. With helper 1234, "/tmp/d/f"
    // becomes "/proc/1234/root/tmp/d/f" and shows the tmpfs.
    return "/proc/" + std::to_string(holder_) + "/root" + path;
}

std::function<void()> FullPartition::enter() const {
    // Captures only the descriptor, so the callable works in a forked child, where it runs just
    // before exec.
    return [fd = namespace_] {
        // A mount namespace is entered only with a root and a working
        // directory of one's own; a sanitizer's thread may share them.
        if (::unshare(CLONE_FS) == 0 && ::setns(fd, CLONE_NEWNS) == 0) return;
        // On the program's standard error, where the test shows it.
        const char* why = std::strerror(errno);
        const char what[] = "cannot enter the mount namespace of the full partition: ";
        // Uses raw write calls because this runs between fork and exec. Exit status 125 tells this
        // failure apart from exec's 127.
        if (::write(2, what, sizeof what - 1) > 0 && ::write(2, why, std::strlen(why)) > 0)
            ::write(2, "\n", 1);
        ::_exit(125);
    };
}

}  // namespace zr::test

#include "FileUtil.hpp"

// Atomic replacement of whole files, moving a file aside, the clean-up of
// what a killed writer left, and the lock that editors of one file take
// turns with. Every rename that replaces or moves a file goes through
// renameChecked: only regular files are ever replaced or moved.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "FileUtilInternal.hpp"

namespace zr::file {
namespace {

using internal::directoryOf;
using internal::failure;
using internal::refusal;

// Makes the rename itself durable; failure here is not fatal to the content.
void syncDirectory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Temporary files of `target` are ".<name>.XXXXXX" beside it.
std::string temporaryPrefix(const std::string& target) {
    return "." + baseName(target) + ".";
}

constexpr std::size_t kSuffixLength = 6;  // as mkstemp's XXXXXX

bool isTemporaryName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + kSuffixLength || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// What `name` itself is (no link followed) when it is there and no regular
// file. A name that cannot be looked at is left to the step that uses it.
bool isSymlink(const std::string& name) {
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::string> kindAt(const std::string& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
    return std::string(kindOf(st.st_mode));
}

// rename(2) would replace a device node, FIFO or socket at `to` without a
// word, and the document would take the place of /dev/null, say. Looked at
// right before the rename: that narrows the window for another program to
// put something else there, though it cannot close it. A symbolic link at
// `to` is only refused when asked: rename replaces the link itself, never
// what it points at.
enum class AtLink { Refuse, Replace };

void renameChecked(const std::string& from, const std::string& to, const char* refused,
                   const char* failed, const std::string& path, AtLink atLink = AtLink::Refuse) {
    if (const auto kind = kindAt(to)) {
        if (atLink == AtLink::Refuse || !isSymlink(to)) throw refusal(refused, path, to, *kind);
    }
    if (::rename(from.c_str(), to.c_str()) != 0) throw failure(failed, path, errno);
}

constexpr int kNameAttempts = 100;

// Six random letters and digits for a temporary name that mkstemp did not make.
std::string randomSuffix() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator;
    // Seeded anew in a forked child, which would otherwise draw its parent's names.
    thread_local pid_t seededIn = 0;
    if (seededIn != ::getpid()) {
        seededIn = ::getpid();
        generator.seed(std::random_device{}() ^ (static_cast<std::uint64_t>(seededIn) << 32));
    }
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string out(kSuffixLength, '\0');
    for (char& c : out) c = kChars[pick(generator)];
    return out;
}

// Locks a file that no other program can have open yet (so it never waits);
// the lock lasts until `fd` is closed.
void lockNew(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) break;
    }
}

// An unnamed file in `dir`, locked, then linked in under a temporary name:
// the name never exists without the lock, so the sweep of another program
// can never take it for a dead writer's. -1 with errno when the file system
// offers no unnamed files (or no way to link one in).
int unnamedTemporary(const std::string& dir, const std::string& prefix, std::string& name) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    lockNew(fd);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        name = dir + "/" + prefix + randomSuffix();
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return fd;
        if (errno != EEXIST) break;
    }
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
}

// The same without unnamed files: the file is made under a name one
// character longer than the sweep matches, locked, and only then linked
// under the temporary name. A writer killed before that link leaves an
// empty file under the longer name, never content.
int namedTemporary(const std::string& dir, const std::string& prefix, std::string& name) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string pending = dir + "/" + prefix + "XXXXXX~";
        const int fd = ::mkostemps(pending.data(), 1, O_CLOEXEC);
        if (fd < 0) return -1;
        lockNew(fd);
        name = pending.substr(0, pending.size() - 1);
        // link, not rename: it never replaces a temporary of another writer.
        const int linked = ::link(pending.c_str(), name.c_str());
        const int err = errno;
        ::unlink(pending.c_str());
        if (linked == 0) return fd;
        ::close(fd);
        if (err != EEXIST) {
            errno = err;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

bool noUnnamedFiles(int err) {
    // EISDIR or EINVAL: a kernel without O_TMPFILE; EOPNOTSUPP: a file
    // system without it; ENOENT on the link: no /proc.
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT;
}

struct Replacement {
    mode_t mode;
    bool keepExisting;
    std::optional<detail::Temporary> how;  // nothing: the best the file system offers
};

// Gives the temporary the old file's owner, group and mode when asked to and
// the old file exists, else `mode`. False when the owner or group could not
// be handed on.
bool applyAttributes(int fd, const std::string& target, const Replacement& r, int& err) {
    struct stat old {};
    if (!r.keepExisting || ::stat(target.c_str(), &old) != 0) {
        if (::fchmod(fd, r.mode) != 0) err = errno;
        return true;
    }
    bool ownerKept = true;
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        if (errno != EPERM) {
            err = errno;
            return false;
        }
        // Not root: the file becomes the caller's; the group stays where the
        // caller belongs to it.
        ownerKept = false;
        if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM) {
            err = errno;
            return false;
        }
    }
    // After the change of owner, which clears the set-ID bits.
    if (::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
    return ownerKept;
}

bool replace(const std::string& path, const std::string& content, const Replacement& r) {
    // A link stays a link: the data replaces the file it points at, and only
    // that file's directory needs to be writable (a read-only root with links
    // into a data partition).
    const std::string target = resolveLinks(path);
    const std::string dir = directoryOf(target);
    const std::string prefix = temporaryPrefix(target);

    // Refused before any temporary exists; checked once more at the rename.
    if (const auto kind = kindAt(target)) throw refusal("Not replacing", path, target, *kind);

    // What the caller may not write itself is not replaced through its
    // directory either.
    if (r.keepExisting && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 &&
        errno != ENOENT) {
        throw failure("Not allowed to write", path, errno);
    }

    std::string tmp;
    int fd = -1;
    if (r.how != detail::Temporary::Named) {
        fd = unnamedTemporary(dir, prefix, tmp);
        if (fd < 0 && (r.how || !noUnnamedFiles(errno)))
            throw failure("Failed to create temporary file for", path, errno);
    }
    if (fd < 0) {
        fd = namedTemporary(dir, prefix, tmp);
        if (fd < 0) throw failure("Failed to create temporary file for", path, errno);
    }
    // The lock of `fd` keeps the sweeps of other programs away from the
    // temporary until it has been renamed.
    auto fail = [&](const std::string& step, int err) {
        ::unlink(tmp.c_str());
        ::close(fd);
        return failure(step, path, err);
    };
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fail("Failed to write", errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    int err = 0;
    const bool ownerKept = applyAttributes(fd, target, r, err);
    if (err != 0) throw fail("Failed to set mode or owner of", err);
    if (::fsync(fd) != 0) throw fail("Failed to sync", errno);
    try {
        renameChecked(tmp, target, "Not replacing", "Failed to replace", path);
    } catch (const std::exception&) {
        ::unlink(tmp.c_str());
        ::close(fd);
        throw;
    }
    ::close(fd);
    syncDirectory(dir);
    return ownerKept;
}

}  // namespace

void writeAtomic(const std::string& path, const std::string& content, mode_t mode) {
    replace(path, content, {mode, false, std::nullopt});
}

bool replaceKeepingAttributes(const std::string& path, const std::string& content, mode_t mode) {
    return replace(path, content, {mode, true, std::nullopt});
}

void detail::writeAtomic(const std::string& path, const std::string& content, mode_t mode,
                         Temporary how) {
    replace(path, content, {mode, false, how});
}

std::string moveAside(const std::string& path, const std::string& suffix) {
    const std::string from = resolveLinks(path);
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) throw failure("Failed to move aside", path, errno);
    if (!S_ISREG(st.st_mode)) throw refusal("Not moving aside", path, from, kindOf(st.st_mode));
    const std::string to = from + suffix;
    renameChecked(from, to, "Not moving aside", "Failed to move aside", path, AtLink::Replace);
    return to;
}

void renameOntoRegular(const std::string& from, const std::string& to) {
    renameChecked(from, to, "Not replacing", "Failed to replace", to);
}

const char* kindOf(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFDIR:
            return "a directory";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFIFO:
            return "a FIFO";
        case S_IFSOCK:
            return "a socket";
        case S_IFLNK:
            return "a symbolic link";
        default:
            return "no regular file";
    }
}

std::optional<std::string> nonRegularKind(const std::string& path) {
    return kindAt(resolveLinks(path));
}

void removeStaleTemporaries(const std::string& path) {
    std::string target;
    try {
        target = resolveLinks(path);
    } catch (const std::exception&) {
        return;
    }
    const std::string dir = directoryOf(target);
    const std::string prefix = temporaryPrefix(target);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (!isTemporaryName(name, prefix)) continue;
        const std::string file = dir + "/" + name;
        const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // A writer at work holds its lock from before the name exists until
        // the name is gone. Once the lock is ours, the name must still be the
        // file we locked: a writer that finished in between has renamed it
        // away.
        struct stat held {};
        struct stat now {};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(file.c_str(), &now) == 0 &&
            now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
            ::unlink(file.c_str());
        }
        ::close(fd);
    }
    ::closedir(d);
}

EditLock::EditLock(const std::string& path) {
    const std::string dir = directoryOf(resolveLinks(path));
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) throw failure("Failed to lock the directory of", path, errno);
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd_);
        throw failure("Failed to lock the directory of", path, err);
    }
}

EditLock::~EditLock() { ::close(fd_); }

}  // namespace zr::file

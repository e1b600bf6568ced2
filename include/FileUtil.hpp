#pragma once
// Whole-file helpers shared by every writer of the system's documents.

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>

namespace zr::file {

// Replaces `path` with `content` so that a crash, a full disk or a concurrent
// writer never leaves a truncated or mixed file: the text goes to a temporary
// file in the same directory, is flushed and fsynced, then renamed over the
// old file. When `path` is a symbolic link, the file it finally points at is
// replaced and the link stays. Only a regular file is replaced, or a missing
// one created: a device node, FIFO, socket or directory there stays as it
// is and the write fails, leaving nothing behind. Throws std::runtime_error
// naming the failing step. `mode` applies to the new file (0600 for
// documents that hold secrets).
void writeAtomic(const std::string& path, const std::string& content, mode_t mode = 0644);

// writeAtomic for a document that people own and edit with tools: an existing
// file keeps its mode, owner and group (`mode` applies to a new file only),
// and is replaced only when the caller could write that file itself; a
// writable directory is not enough (std::runtime_error, nothing changed).
// Returns false when the owner or group could not be handed on (only root
// may give a file away); the mode is kept all the same.
bool replaceKeepingAttributes(const std::string& path, const std::string& content,
                              mode_t mode = 0644);

// Moves the file that `path` ends at (links followed; a link stays) to its
// own name with `suffix` added, in its own directory, and returns that name.
// Only a regular file is moved, and only onto nothing, a regular file or a
// symbolic link (the link itself is replaced, not what it points at): a
// device node, FIFO, socket or directory at either name stays as it is.
// Throws std::runtime_error naming the reason when nothing was moved.
std::string moveAside(const std::string& path, const std::string& suffix);

// rename(2) of `from` onto `to` for a writer that makes its own temporary:
// done only when `to` is missing or a regular file (rename would silently
// replace a device node, a FIFO or a socket). `to` is taken as it stands,
// no link followed. Throws std::runtime_error; `from` stays then.
void renameOntoRegular(const std::string& from, const std::string& to);

// What stands at `path` (links followed) when it is there but no regular
// file: "a directory", "a character device", "a FIFO" and so on; nothing for
// a regular file or a missing one. Throws std::runtime_error on a link loop.
std::optional<std::string> nonRegularKind(const std::string& path);
// What a file of this stat mode is, named as above ("a FIFO", "a block
// device" and so on).
const char* kindOf(mode_t mode);

// The file that a chain of symbolic links ends at: the path itself when it is
// no link or does not exist yet; a relative link is taken from the link's own
// directory. Throws std::runtime_error on a loop.
std::string resolveLinks(const std::string& path);

// Removes the temporary files that writeAtomic left beside `path` (or the
// file its link points at) when it was killed mid-write: they may hold a full
// copy of a document with secrets. A temporary that a live writer still
// holds is left alone. Call before reading the file at start-up.
void removeStaleTemporaries(const std::string& path);

// Serialises the read, change and write of one file among the programs that
// edit it: an exclusive lock on the directory of the file that `path` ends
// at (the file itself is replaced, so a lock on it would not last), held
// while the object lives. Blocks until it is granted; throws
// std::runtime_error when the directory cannot be opened. Readers need no
// lock: every replacement is atomic.
class EditLock {
public:
    explicit EditLock(const std::string& path);
    ~EditLock();
    EditLock(const EditLock&) = delete;
    EditLock& operator=(const EditLock&) = delete;

private:
    int fd_ = -1;
};

// What a bounded read found.
struct BoundedText {
    enum class Status { Read, Unreadable, TooLarge };
    Status status = Status::Unreadable;
    std::string text;  // when Read
    int error = 0;     // errno when Unreadable
};

// The whole content of a regular file of at most `maxBytes` bytes; a larger
// one is not read beyond the bound.
BoundedText readAllBounded(const std::string& path, std::size_t maxBytes);
// The first line of a regular file without its line break (the whole file
// when it has none), when it is at most `maxBytes` bytes long; nothing after
// the first line break is read, nor anything beyond the bound.
BoundedText readFirstLineBounded(const std::string& path, std::size_t maxBytes);

// The whole content of a regular file of at most `maxBytes` bytes (links
// followed), for a file that must be there. Throws std::runtime_error
// "Failed to read <path>: ..." with the reason: what stands there when it is
// no regular file, as the writers' refusals say it ("it is a FIFO, not a
// regular file"; such a file is never opened), a file beyond the bound (not
// read beyond it), or the system's error.
std::string readRegularFile(const std::string& path, std::size_t maxBytes);

// The whole content of a regular file, or nothing when it cannot be opened or
// read, or is no regular file (a FIFO there must not block the reader).
std::optional<std::string> readAll(const std::string& path);
// Appends what is left of `fd` to `content`; false on a read error, with errno
// set (the descriptor stays open either way).
bool readToEnd(int fd, std::string& content);

// The first line of a regular file without its line break (the whole file
// when it has none), or nothing as for readAll. What follows the line break
// is not read.
std::optional<std::string> readFirstLine(const std::string& path);

bool exists(const std::string& path);

// Creates a directory and its parents; false when that fails.
bool makeDirectories(const std::string& path);

}  // namespace zr::file

namespace zr::file::detail {

// How writeAtomic makes its temporary. Unnamed: an unnamed file
// (O_TMPFILE), given its name only once it is locked. Named: for file
// systems without unnamed files, a name that the stale-temporary sweep never
// matches, locked, then linked under the temporary name. writeAtomic takes
// the first that the file system offers; tests force each.
enum class Temporary { Unnamed, Named };
void writeAtomic(const std::string& path, const std::string& content, mode_t mode,
                 Temporary how);

}  // namespace zr::file::detail

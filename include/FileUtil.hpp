#pragma once
// Whole-file helpers shared by every writer of the system's documents.

#include <optional>
#include <string>
#include <sys/types.h>

namespace zr::file {

// Replaces `path` with `content` so that a crash, a full disk or a concurrent
// writer never leaves a truncated or mixed file: the text goes to a temporary
// file ".<name>.XXXXXX" in the same directory, is flushed and fsynced, then
// renamed over the old file. When `path` is a symbolic link, the file it
// finally points at is replaced and the link stays. Throws std::runtime_error
// naming the failing step. `mode` applies to the new file (0600 for
// documents that hold secrets).
void writeAtomic(const std::string& path, const std::string& content, mode_t mode = 0644);

// The file that a chain of symbolic links ends at: the path itself when it is
// no link or does not exist yet; a relative link is taken from the link's own
// directory. Throws std::runtime_error on a loop.
std::string resolveLinks(const std::string& path);

// Removes the temporary files that writeAtomic left beside `path` (or the
// file its link points at) when it was killed mid-write: they may hold a full
// copy of a document with secrets. A temporary that a live writer still
// holds is left alone. Call before reading the file at start-up.
void removeStaleTemporaries(const std::string& path);

// The whole content of a regular file, or nothing when it cannot be opened or
// read, or is no regular file (a FIFO there must not block the reader).
std::optional<std::string> readAll(const std::string& path);
// Appends what is left of `fd` to `content`; false on a read error, with errno
// set (the descriptor stays open either way).
bool readToEnd(int fd, std::string& content);

// The first line of a regular file without its line break (the whole file
// when it has none), or nothing as for readAll.
std::optional<std::string> readFirstLine(const std::string& path);

bool exists(const std::string& path);

// Creates a directory and its parents; false when that fails.
bool makeDirectories(const std::string& path);

}  // namespace zr::file

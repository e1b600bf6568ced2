#pragma once
// Whole-file helpers shared by every writer of the system's documents.

#include <optional>
#include <string>
#include <sys/types.h>

namespace zr::file {

// Replaces `path` with `content` so that a crash, a full disk or a concurrent
// writer never leaves a truncated or mixed file: the text goes to a temporary
// file in the same directory, is flushed and fsynced, then renamed over the
// old file. Throws std::runtime_error naming the failing step. `mode` applies
// to the new file (0600 for documents that hold secrets).
void writeAtomic(const std::string& path, const std::string& content, mode_t mode = 0644);

// The whole content of a file, or nothing when it cannot be opened or read.
std::optional<std::string> readAll(const std::string& path);

// The first line of a file without its line break (the whole file when it has
// none), or nothing when the file cannot be opened.
std::optional<std::string> readFirstLine(const std::string& path);

bool exists(const std::string& path);

// Creates a directory and its parents; false when that fails.
bool makeDirectories(const std::string& path);

}  // namespace zr::file

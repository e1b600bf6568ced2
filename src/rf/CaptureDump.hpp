#pragma once
// The capture dump: one line of comma-separated samples, each printed exactly
// as printf's "%f" prints it, ended by a newline.

#include <cstddef>
#include <cstdint>
#include <string>

// Creates or truncates `path` (opened as given; the caller resolves system
// paths) and writes `count` values. Integral values (every ADC sample) take a
// fast path; the text is byte-identical to fprintf("%f") for every value.
// No heap allocation while the file can be written. Only a regular file or
// a character device is written, and never waited on (a device that would
// block skips the dump); a FIFO, socket, directory or block device there,
// links followed, is left as it is. A regular file that cannot be written
// whole (a full partition) is left empty. Returns false when the file is
// such, or cannot be created or written, and logs an error record when that
// is news: while dumps keep failing at a path, its failure is said at once
// and then at most once a minute with the count of dumps lost since the
// last record, also across dumps that fit in between; another kind of
// failure is said at once. Once a minute has passed, a written dump ends the
// episode, after a record that the path is written again when dumps were
// lost since the last one.
bool WriteCaptureDump(const std::string& path, const double* values, std::size_t count);

// The same text for values that are integers already (the converter's
// samples), without going through double.
bool WriteCaptureDump(const std::string& path, const std::int16_t* samples, std::size_t count);

// Formats one value as "%f" would into `out` (room for kMaxFormattedDouble
// characters); returns the number of characters written.
inline constexpr std::size_t kMaxFormattedDouble = 320;
std::size_t FormatFixed6(double value, char* out);

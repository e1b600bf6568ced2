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
// whole (a full partition) is left empty. Returns false, and logs an error
// record, when the file is such, or cannot be created or written; a repeat
// of the same failure on the same path is not logged again until a write
// there succeeds.
bool WriteCaptureDump(const std::string& path, const double* values, std::size_t count);

// The same text for values that are integers already (the converter's
// samples), without going through double.
bool WriteCaptureDump(const std::string& path, const std::int16_t* samples, std::size_t count);

// Formats one value as "%f" would into `out` (room for kMaxFormattedDouble
// characters); returns the number of characters written.
inline constexpr std::size_t kMaxFormattedDouble = 320;
std::size_t FormatFixed6(double value, char* out);

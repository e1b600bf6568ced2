#pragma once
// Device and sysfs files as small whole text files. The paths are the
// system's names; each function opens zr::paths::resolve(path). The switch,
// the gain DAC and the temperature are read and written several times per
// capture, so these go straight to the system calls: no stream, no heap
// (a first line of up to 15 characters fits the string itself).

#include <string>
#include <string_view>

// Truncates and writes the text without a line break; a file that cannot be
// opened is left alone.
void write_text_file(std::string_view path, std::string_view text);
void write_value_file(std::string_view path, int value);

// The first line without its line break, at most 4096 bytes of it; empty when
// the file cannot be read.
std::string read_value_file(std::string_view path);

// std::stoi / std::stof of the first line: std::invalid_argument or
// std::out_of_range when it holds no number.
int read_int_file(std::string_view path);
float read_float_file(std::string_view path);

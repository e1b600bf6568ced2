#pragma once
// Device and sysfs files as small whole text files. The paths are the
// system's names; each function opens zr::paths::resolve(path).

#include <string>

// Truncates and writes the text without a line break; a file that cannot be
// opened is left alone.
void write_text_file(const std::string& path, const std::string& text);
void write_value_file(const std::string& path, int value);

// The first line without its line break; empty when the file cannot be read.
std::string read_value_file(const std::string& path);

// std::stoi / std::stof of the first line: std::invalid_argument or
// std::out_of_range when it holds no number.
int read_int_file(const std::string& path);
float read_float_file(const std::string& path);

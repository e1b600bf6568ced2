#include "rf/SysfsFile.hpp"

#include <fstream>

#include "Paths.hpp"

void write_text_file(const std::string& path, const std::string& text) {
    std::ofstream out(zr::paths::resolve(path), std::ios::out | std::ios::trunc);
    if (out) out << text;
}

void write_value_file(const std::string& path, int value) {
    write_text_file(path, std::to_string(value));
}

std::string read_value_file(const std::string& path) {
    std::ifstream in(zr::paths::resolve(path));
    std::string line;
    if (in) std::getline(in, line);
    return line;
}

int read_int_file(const std::string& path) {
    return std::stoi(read_value_file(path));
}

float read_float_file(const std::string& path) {
    return std::stof(read_value_file(path));
}

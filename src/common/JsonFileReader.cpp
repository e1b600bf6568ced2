#include <fstream>
#include <iostream>

#include "IConfig.hpp"
#include "Paths.hpp"

std::string JsonFileReader::read() {
    std::ifstream in(zr::paths::resolve(path_));
    if (!in.is_open()) {
        std::cout << "File not open" << std::endl;
        return {};
    }
    std::string line;
    std::getline(in, line);
    return line;
}

namespace zr::json_detail {

void throwTypeError(const nlohmann::json& j, const char* expected) {
    throw nlohmann::json::type_error::create(
        302, std::string("type must be ") + expected + ", but is " + j.type_name(), &j);
}

void throwRangeError(const nlohmann::json& j) {
    throw nlohmann::json::out_of_range::create(406, "number out of range: " + j.dump(), &j);
}

}  // namespace zr::json_detail

#include <fstream>
#include <iostream>

#include "IConfig.hpp"

std::string JsonFileReader::read() {
    std::ifstream in(path_);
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

}  // namespace zr::json_detail

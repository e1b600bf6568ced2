#include <iostream>
#include <utility>

#include "FileUtil.hpp"
#include "IConfig.hpp"
#include "Paths.hpp"

std::string JsonFileReader::read() {
    const std::string path = zr::paths::resolve(path_);
    zr::file::removeStaleTemporaries(path);
    // Regular files only: a FIFO in its place would block start-up for ever.
    auto line = zr::file::readFirstLine(path);
    if (!line) {
        std::cout << "File not open" << std::endl;
        return {};
    }
    return std::move(*line);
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

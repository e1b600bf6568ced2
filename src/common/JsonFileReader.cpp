#include <iostream>
#include <utility>

#include "FileUtil.hpp"
#include "IConfig.hpp"
#include "Limits.hpp"
#include "Paths.hpp"

std::string JsonFileReader::read() {
    const std::string path = zr::paths::resolve(path_);
    zr::file::removeStaleTemporaries(path);
    // Regular files only: a FIFO in its place would block start-up for ever.
    // Nothing past the first line is read, and no more of that than a whole
    // settings document may take.
    auto line = zr::file::readFirstLineBounded(path, zr::limits::kSettingsFileBytes);
    switch (line.status) {
        case zr::file::BoundedText::Status::Read:
            return std::move(line.text);
        case zr::file::BoundedText::Status::TooLarge:
            // No document: the caller's check refuses the empty text.
            return {};
        case zr::file::BoundedText::Status::Unreadable:
            break;
    }
    std::cout << "File not open" << std::endl;
    return {};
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

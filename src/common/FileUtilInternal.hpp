#pragma once
// What the reading and the writing halves of the file helpers share.

#include <cstring>
#include <stdexcept>
#include <string>

namespace zr::file::internal {

inline std::runtime_error failure(const std::string& step, const std::string& path, int err) {
    return std::runtime_error(step + " " + path + ": " + std::strerror(err));
}

inline std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace zr::file::internal

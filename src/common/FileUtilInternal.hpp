#pragma once
// What the reading and the writing halves of the file helpers share.

#include <cstring>
#include <stdexcept>
#include <string>

#include "TextSafety.hpp"

namespace zr::file::internal {

// The helpers' messages name their files through the log escape, here only:
// a name may hold a line break or bytes outside UTF-8, and the callers log
// these texts and print them on standard error as they stand.
inline std::runtime_error problem(const std::string& step, const std::string& path,
                                  const std::string& why) {
    return std::runtime_error(step + " " + text::forLog(path) + ": " + why);
}

inline std::runtime_error failure(const std::string& step, const std::string& path, int err) {
    return problem(step, path, std::strerror(err));
}

// `name` is what stands there: `path` itself or the file its links end at.
inline std::runtime_error refusal(const std::string& step, const std::string& path,
                                  const std::string& name, const std::string& kind) {
    return problem(step, path,
                   (name == path ? std::string("it") : text::forLog(name)) + " is " + kind +
                       ", not a regular file");
}

inline std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace zr::file::internal

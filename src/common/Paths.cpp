/*
 * Prefixes absolute system paths with an optional simulation root read from ZR_SIM_ROOT, so the
 * same code can use the real file tree or a copy under a directory. simRoot reports the root,
 * resolve returns the prefixed string, and ResolvedPath writes the same result into its fixed
 * buffer. Each call rereads the environment.
 */
#include "Paths.hpp"

#include <cstdlib>
#include <cstring>

namespace zr::paths {
namespace {

// The root without its trailing slashes; empty when not simulated.
std::string_view rootFromEnvironment() {
    const char* root = std::getenv("ZR_SIM_ROOT");
    // An empty variable counts as unset, so it leaves paths unchanged.
    if (root == nullptr || *root == '\0') return {};
    std::string_view r(root);
    while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
    return r;
}

}  // namespace

std::optional<std::string> simRoot() {
    const auto root = rootFromEnvironment();
    if (root.empty()) return std::nullopt;
    return std::string(root);
}

std::string resolve(const std::string& systemPath) {
    const auto root = rootFromEnvironment();
    // Relative and empty paths are never prefixed.
    if (root.empty() || systemPath.empty() || systemPath.front() != '/') return systemPath;
    std::string path;
    path.reserve(root.size() + systemPath.size());
    path.append(root).append(systemPath);
    return path;
}

ResolvedPath::ResolvedPath(std::string_view systemPath) {
    std::string_view root = rootFromEnvironment();
    if (systemPath.empty() || systemPath.front() != '/') root = {};
    // The comparison is >= because one byte of path_ is kept for the terminator; a path that does
    // not fit, or that has an embedded NUL, leaves an empty string.
    if (root.size() + systemPath.size() >= sizeof path_ ||
        systemPath.find('\0') != std::string_view::npos) {
        path_[0] = '\0';
        return;
    }
    if (!root.empty()) std::memcpy(path_, root.data(), root.size());
    if (!systemPath.empty()) std::memcpy(path_ + root.size(), systemPath.data(), systemPath.size());
    size_ = root.size() + systemPath.size();
    path_[size_] = '\0';
}

}  // namespace zr::paths

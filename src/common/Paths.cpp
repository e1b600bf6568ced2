#include "Paths.hpp"

#include <cstdlib>

namespace zr::paths {

std::optional<std::string> simRoot() {
    const char* root = std::getenv("ZR_SIM_ROOT");
    if (root == nullptr || *root == '\0') return std::nullopt;
    std::string r(root);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

std::string resolve(const std::string& systemPath) {
    const auto root = simRoot();
    if (!root || systemPath.empty() || systemPath.front() != '/') return systemPath;
    return *root + systemPath;
}

}  // namespace zr::paths

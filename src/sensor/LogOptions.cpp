#include "sensor/LogOptions.hpp"

#include <cstring>

namespace {

struct LevelName {
    const char* text;
    int level;
};

constexpr LevelName kLevels[] = {{"trace", 0}, {"debug", 1},   {"info", 2},
                                 {"warning", 3}, {"error", 4}, {"fatal", 5}};

}  // namespace

LogOptions::LogOptions(int argc, const char* const* argv) : pairCount((argc - 1) / 2) {
    parse(argv);
}

void LogOptions::parse(const char* const* argv) {
    // One argument per step over the first pairCount arguments: an option
    // beyond them is not seen, and an unknown level keeps the one in force.
    for (int k = 1; k <= pairCount; ++k) {
        if (std::strcmp(argv[k], "--log_level") != 0) continue;
        for (const auto& row : kLevels) {
            if (std::strcmp(argv[k + 1], row.text) == 0) {
                level = row.level;
                levelName = row.text;
            }
        }
    }
}

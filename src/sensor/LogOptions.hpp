#pragma once
// The measurement service's one command-line option: --log_level LEVEL.

#include <string>

struct LogOptions {
    LogOptions() = default;
    LogOptions(int argc, const char* const* argv);
    void parse(const char* const* argv);
    void reset() { *this = LogOptions(); }

    int pairCount = 0;
    int level = 3;
    std::string levelName = "warning";
};

/*
 * ParseLeadingInt and ParseWholeNumber check the tools' command-line words, reporting a bad word
 * by UsageError or by an empty optional. EchoCommandLine and CheckStandardOutput handle the tools'
 * output.
 */
#include "tools/ToolSupport.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace zr::tools {

int ParseLeadingInt(const std::string& text, const std::string& what) {
    try {
        return std::stoi(text, nullptr, 10);
    } catch (const std::invalid_argument&) {
        throw UsageError(what + " \"" + text + "\" is not a number");
    } catch (const std::out_of_range&) {
        throw UsageError(what + " \"" + text + "\" is out of range");
    }
}

std::optional<double> ParseWholeNumber(const std::string& text) {
    // std::strtod would skip leading blanks by itself, so they are refused here, as is empty text.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // Trailing characters, as in "1.5x", leave end short of the text's end.
    if (end != text.c_str() + text.size()) return std::nullopt;
    // JSON holds no NaN or infinity, and an overflow gives infinity.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

void EchoCommandLine(int argc, char* argv[]) {
    for (int k = 0; k < argc; ++k) std::cout << argv[k] << '\n';
    std::cout.flush();
}

void CheckStandardOutput() {
    if (!std::cout) throw std::runtime_error("cannot write to standard output");
}

}  // namespace zr::tools

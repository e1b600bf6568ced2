#pragma once
// What the power readers and the factory tools share: exit statuses, the
// checks of their command-line arguments and the echo of the command line.

#include <optional>
#include <stdexcept>
#include <string>

namespace zr::tools {

inline constexpr int kExitFailure = 1;
// A wrong command line: too few arguments, or one that is not what it must be.
inline constexpr int kExitUsage = 2;

// A wrong command line, reported with kExitUsage.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The standard string-to-int conversion in base 10: leading blanks and a sign
// taken, conversion stopping at the first character that is not a digit.
// Throws UsageError naming `what` when the text holds no number or one beyond
// the int range.
int ParseLeadingInt(const std::string& text, const std::string& what);

// The value of a text that is wholly one finite number in C notation (no
// blank around it, nothing after it); nothing otherwise.
std::optional<double> ParseWholeNumber(const std::string& text);

// Writes every word of the command line, the program name as invoked first,
// each on a line of its own.
void EchoCommandLine(int argc, char* argv[]);

// Throws std::runtime_error when standard output could not be written: a
// value that never reached its reader is no success.
void CheckStandardOutput();

}  // namespace zr::tools

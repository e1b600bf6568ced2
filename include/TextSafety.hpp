#pragma once
// Texts that come from files or clients, made safe for where they go: the
// bus (which refuses invalid UTF-8, NUL and the Unicode noncharacters and
// drops a connection that sends them) and the log (where a line break in a
// name would forge a record).

#include <cstddef>
#include <string>

namespace zr::text {

// `text` with every byte sequence that D-Bus refuses in a string replaced by
// U+FFFD: invalid or overlong UTF-8, surrogates, code points above U+10FFFF,
// the noncharacters U+FDD0..U+FDEF and U+xFFFE/U+xFFFF, and NUL.
std::string dbusSafe(const std::string& text);
bool isDbusSafe(const std::string& text);

// At most `maxBytes` bytes of `text`, never ending inside a UTF-8 sequence.
std::string cutUtf8(const std::string& text, std::size_t maxBytes);

// `text` for a log record: control characters (C0, DEL, C1) and the
// backslash are written as escapes (\n, \r, \t, \\, \xNN, \u00NN), so that a
// logged name always stays within its one record; each byte that is not
// part of well-formed UTF-8 is written as \xNN, so that the log stays text.
std::string forLog(const std::string& text);

}  // namespace zr::text

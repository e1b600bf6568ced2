/*
 * Checks and repairs text so it can travel on D-Bus as a string, cuts UTF-8 at a character
 * boundary, and escapes text for one-line logs. The private decode is shared by all of these: it
 * rejects malformed, truncated, overlong, surrogate and out-of-range sequences, and dbusAccepts
 * then refuses some code points that do decode. dbusSafe replaces what is refused with U+FFFD,
 * while forLog prints escapes instead.
 */
#include "TextSafety.hpp"

#include <cstdint>
#include <cstdio>

namespace zr::text {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid sequence at `i` and its code point, or 0 when the
// bytes there are no well-formed UTF-8 sequence.
std::size_t decode(const std::string& s, std::size_t i, std::uint32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    std::size_t len;
    std::uint32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1Fu, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0Fu, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80, so it returns 0. ED A0
    // 80 gives 0xD800, a surrogate, and is rejected too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool dbusAccepts(std::uint32_t cp) {
    if (cp == 0) return false;
    if (cp >= 0xFDD0 && cp <= 0xFDEF) return false;
    // Matches the last two code points of every plane, e.g. 0x1FFFF & 0xFFFE is 0xFFFE.
    if ((cp & 0xFFFE) == 0xFFFE) return false;
    return true;
}

}  // namespace

std::string dbusSafe(const std::string& text) {
    // Text that is already acceptable is returned as is, without rebuilding it.
    if (isDbusSafe(text)) return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        const std::size_t len = decode(text, i, cp);
        // Each bad byte is replaced on its own, so a truncated E2 82 at the end becomes two
        // U+FFFD, and the output can be longer than the input.
        if (len == 0) {
            out += kReplacement;
            ++i;
        } else {
            if (dbusAccepts(cp))
                out.append(text, i, len);
            else
                out += kReplacement;
            i += len;
        }
    }
    return out;
}

bool isDbusSafe(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        const std::size_t len = decode(text, i, cp);
        if (len == 0 || !dbusAccepts(cp)) return false;
        i += len;
    }
    return true;
}

std::string cutUtf8(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    // Back off over continuation bytes to the start of the cut sequence.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string forLog(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    char buf[8];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The backslash itself is doubled, so every escape in the output can be told apart from
        // the literal text.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            std::uint32_t cp = 0;
            const std::size_t len = decode(text, i, cp);
            // Only the lead byte is escaped here; the continuation bytes after it fail decode on
            // their own and are escaped one by one.
            if (len == 0) {
                // Not UTF-8 (a binary file's bytes, say): the log stays text.
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                out += buf;
            } else if (cp <= 0x9F) {
                // C1 controls (U+0080..U+009F), e.g. the terminal's CSI.
                std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
                out += buf;
                // The loop's ++i moves past the last byte of the sequence.
                i += len - 1;
            } else {
                out.append(text, i, len);
                i += len - 1;
            }
        }
    }
    return out;
}

}  // namespace zr::text

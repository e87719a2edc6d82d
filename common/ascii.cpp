// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/ascii.h"

namespace pellora {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Moves begin forward and end back past spaces and tabs only, so newlines and other whitespace
// stay. An all-blank text gives an empty string because the second loop stops at begin.
std::string Trimmed(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

// Only 'A' to 'Z' change; bytes above 0x7f pass through untouched, so the result never depends on
// the locale.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        c = LowerAscii(c);
    return lowered;
}

std::string Uppered(std::string_view text) {
    std::string uppered(text);
    for (char& c : uppered)
        c = UpperAscii(c);
    return uppered;
}

std::string HexEscape(unsigned char byte) {
    static const char Digits[] = "0123456789abcdef";
    // High nibble first: byte 0x1f gives "\x1f".
    return {'\\', 'x', Digits[byte >> 4], Digits[byte & 0xf]};
}

std::string Printable(const std::string& bytes) {
    constexpr size_t Longest = 40;
    std::string text;
    for (size_t i = 0; i < bytes.size() && i < Longest; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // The backslash is escaped too, so any "\x" in the output always marks an escape and never
        // a literal backslash.
        if (byte >= 0x20 && byte < 0x7f && byte != '\\')
            text += bytes[i];
        else
            text += HexEscape(byte);
    }
    // A 41-byte input shows 40 bytes plus "...", while exactly 40 bytes gets no marker.
    if (bytes.size() > Longest)
        text += "...";
    return text;
}

} // namespace pellora

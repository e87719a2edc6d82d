// SPDX-License-Identifier: GPL-3.0-or-later
// ASCII-only text helpers: names, options and serial numbers compare and print the same
// whatever the user's locale.
#pragma once

#include <string>
#include <string_view>

namespace pellora {

// A space or a tab, the blanks around names and values.
bool IsBlank(char c);
// The text without the blanks around it.
std::string Trimmed(std::string_view text);

char LowerAscii(char c);
char UpperAscii(char c);
std::string Lowered(std::string_view text);
std::string Uppered(std::string_view text);

// "\xhh" with the byte's code in lower-case hexadecimal, as a byte unfit to print is shown.
std::string HexEscape(unsigned char byte);
// Text from outside, fit for a log line or an error reply: printable ASCII kept, the rest
// escaped, cut after 40 bytes (then "...").
std::string Printable(const std::string& bytes);

} // namespace pellora

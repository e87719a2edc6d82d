// SPDX-License-Identifier: GPL-3.0-or-later
// Device texts and INI values are 8-bit Windows-1252 text. These convert them for a UTF-8
// terminal or desktop, and typed text back, so a name reads the same on every platform.
#pragma once

#include <string>

namespace pellora {

std::string Windows1252ToUtf8(const std::string& text);
// Characters that Windows-1252 cannot hold become "?".
std::string Utf8ToWindows1252(const std::string& text);

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
// The broker password lives in a file that only its owner may read, never on the command line.
#pragma once

#include <string>

namespace pellora {

// Reads the first line of the file; an error text naming the file when it cannot be read, is
// not a regular file, is readable or writable by group or others, belongs to another user than
// the bridge's and root, or holds no password or one with a NUL byte. Empty on success.
std::string ReadPasswordFile(const std::string& fileName, std::string& password);

} // namespace pellora

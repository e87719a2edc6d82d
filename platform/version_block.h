// SPDX-License-Identifier: GPL-3.0-or-later
// The program's version data: a block in the standard version-information layout, generated
// at build time (make_version_block) and compiled into every program in the section
// "pellora_version", so it can be read from the program file as well.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellora {

extern const uint8_t VersionBlock[];
extern const size_t VersionBlockSize;

} // namespace pellora

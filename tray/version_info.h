// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own version data (version_block.h), read once at start-up.
#pragma once

#include "platform/version_block.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace pellora {

struct VersionFields {
    uint16_t FileMajor, FileMinor, FileRelease, FileBuild;
    // Texts in Windows-1252, converted from the block's 16-bit characters.
    std::string LanguageKey, CompanyName, FileDescription, FileVersion, InternalName,
        LegalCopyright, LegalTrademarks, OriginalFilename, ProductName, ProductVersion, Comments;
};

extern VersionFields VersionInfo;
extern bool VersionInfoValid;

void ReadVersionInfo();
// Walks a block of `size` bytes and never reads past it. A damaged block leaves
// VersionInfoValid false, the numbers 0 and the texts empty.
bool ReadVersionInfoFrom(const uint8_t* block, size_t size);

} // namespace pellora

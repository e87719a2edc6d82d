// SPDX-License-Identifier: GPL-3.0-or-later
// The version information a program file carries (version_block.h).
#pragma once

#include "platform/version_block.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pellora {

struct VersionInfo {
    uint16_t FileMajor = 0, FileMinor = 0, FileRelease = 0, FileBuild = 0;
    // Texts in Windows-1252, converted from the block's 16-bit characters.
    std::string LanguageKey, CompanyName, FileDescription, FileVersion, InternalName,
        LegalCopyright, LegalTrademarks, OriginalFilename, ProductName, ProductVersion, Comments;
};

// Walks a block of `size` bytes and never reads past it; nothing for a damaged block.
std::optional<VersionInfo> ParseVersionInfo(const uint8_t* block, size_t size);
// This program's own version information, read on first use; numbers 0 and texts empty when
// its block is damaged.
const VersionInfo& ProgramVersion();

} // namespace pellora

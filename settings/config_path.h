// SPDX-License-Identifier: GPL-3.0-or-later
// Where the per-user configuration and a program's runtime files live.
#pragma once

#include <string>

namespace pellora {

// $XDG_CONFIG_HOME, else $HOME/.config, else .config in the password database's home
// folder; only absolute paths count, and never the file-system root itself. Empty when no
// home folder is known at all.
std::string ConfigFolder();
// The user's cache folder by the same rules: $XDG_CACHE_HOME, else .cache in the home folder.
std::string CacheFolder();
// $XDG_RUNTIME_DIR when it is an absolute path other than the root: the user's private folder
// that lasts until the last session ends. Empty without one; there is no other place for it.
std::string RuntimeFolder();
// ConfigFolder() + "/Pellora.ini"; empty when there is no folder, which a ProfileFile
// reads as a missing file and refuses to write.
std::string ConfigFilePath();

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/config_path.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace pellora {

namespace {

// Relative paths are ignored, as the base-directory convention asks.
std::string AbsoluteFolder(const char* path) {
    std::string folder = path ? path : "";
    // Trailing slashes go but a lone "/" stays: "/home/a//" gives "/home/a", "///" gives "/",
    // "rel/" gives empty.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return !folder.empty() && folder[0] == '/' ? folder : std::string();
}

std::string PasswordDatabaseHome() {
    // sysconf returns -1 when there is no fixed limit; 16384 bytes are taken then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry;
    passwd* found = nullptr;
    // An error or a user with no entry gives empty.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return AbsoluteFolder(found->pw_dir);
}

// The base-directory variable's folder, else the home folder's subfolder of that name.
std::string BaseFolder(const char* variable, const char* homeSubfolder) {
    std::string folder = AbsoluteFolder(std::getenv(variable));
    // The root folder is refused as a base folder.
    if (!folder.empty() && folder != "/")
        return folder;
    std::string home = AbsoluteFolder(std::getenv("HOME"));
    if (home.empty())
        home = PasswordDatabaseHome();
    if (home.empty())
        return {};
    // A home of "/" gives "/.config", not "//.config".
    return (home == "/" ? "" : home) + "/" + homeSubfolder;
}

} // namespace

std::string ConfigFolder() {
    return BaseFolder("XDG_CONFIG_HOME", ".config");
}

std::string CacheFolder() {
    return BaseFolder("XDG_CACHE_HOME", ".cache");
}

std::string RuntimeFolder() {
    const std::string folder = AbsoluteFolder(std::getenv("XDG_RUNTIME_DIR"));
    // A runtime folder of "/" counts as none.
    return folder == "/" ? std::string() : folder;
}

std::string ConfigFilePath() {
    std::string folder = ConfigFolder();
    // With no folder the path is empty rather than "/Pellora.ini".
    return folder.empty() ? folder : folder + "/Pellora.ini";
}

} // namespace pellora

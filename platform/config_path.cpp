/*
 * Finds the folder and path of the configuration file by the XDG base-directory rules:
 * XDG_CONFIG_HOME when it is absolute and not the root, otherwise the home folder from HOME or,
 * failing that, the password database, with "/.config" appended. ConfigFilePath adds Pellora.ini
 * to that folder, and both return an empty string when no absolute home can be found.
 */
#include "config_path.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

// Relative paths are ignored, as the base-directory convention asks.
std::string AbsoluteFolder(const char* path) {
    std::string folder = path ? path : "";
    // Trailing slashes are trimmed, but a lone "/" is kept, so "/home/u//" becomes "/home/u" and
    // "/" stays "/".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return !folder.empty() && folder[0] == '/' ? folder : std::string();
}

std::string PasswordDatabaseHome() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no bound, so 16384 bytes are used instead.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return AbsoluteFolder(found->pw_dir);
}

} // namespace

std::string AppDataFolder() {
    std::string configHome = AbsoluteFolder(std::getenv("XDG_CONFIG_HOME"));
    if (!configHome.empty() && configHome != "/")
        return configHome;
    std::string home = AbsoluteFolder(std::getenv("HOME"));
    if (home.empty())
        home = PasswordDatabaseHome();
    if (home.empty())
        return {};
    // A home of "/" yields "/.config" rather than "//.config".
    return (home == "/" ? "" : home) + "/.config";
}

std::string ConfigFilePath() {
    std::string folder = AppDataFolder();
    return folder.empty() ? folder : folder + "/Pellora.ini";
}

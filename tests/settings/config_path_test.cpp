// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/config_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace pellora {

namespace {

// One row of the path table: the value to give each variable, where nothing means the variable is
// removed, and the folder expected for it.
struct PathCase {
    const char* name;
    std::optional<std::string> configHome, home; // nothing: unset
    std::string folder;                          // "(passwd)": from the password database
};

// The rows trace the fallbacks: "/xdg/conf//" loses its trailing slashes; a relative or root
// XDG_CONFIG_HOME is skipped for HOME plus "/.config"; HOME "/" gives "/.config", not "//.config";
// an unset or relative HOME falls through to the password database.
const PathCase Cases[] = {
    {"ConfigHomeWins", "/xdg/conf", "/home/u", "/xdg/conf"},
    {"TrailingSlashesDropped", "/xdg/conf//", "/home/u", "/xdg/conf"},
    {"RelativeConfigHomeIgnored", "conf", "/home/u", "/home/u/.config"},
    {"RootConfigHomeIgnored", "/", "/home/u/", "/home/u/.config"},
    {"EmptyConfigHome", "", "/home/u", "/home/u/.config"},
    {"UnsetConfigHome", std::nullopt, "/home/u", "/home/u/.config"},
    {"HomeIsRoot", std::nullopt, "/", "/.config"},
    {"NoHome", std::nullopt, std::nullopt, "(passwd)"},
    {"RelativeHome", std::nullopt, "home/u", "(passwd)"},
};

class ConfigPathCases : public testing::TestWithParam<PathCase> {};

// Overwrite flag 1 replaces a value inherited from the test's environment, and removing the
// variable makes the fallback run instead of an inherited value.
void SetOrUnset(const char* variable, const std::optional<std::string>& value) {
    if (value)
        setenv(variable, value->c_str(), 1);
    else
        unsetenv(variable);
}

TEST_P(ConfigPathCases, FolderAndFile) {
    const PathCase& c = GetParam();
    SetOrUnset("XDG_CONFIG_HOME", c.configHome);
    SetOrUnset("HOME", c.home);
    std::string expected = c.folder;
    // Resolved while the test runs, because the account's home folder differs from machine to
    // machine.
    if (expected == "(passwd)") {
        const passwd* entry = getpwuid(getuid());
        ASSERT_NE(entry, nullptr);
        expected = std::string(entry->pw_dir) + "/.config";
    }
    EXPECT_EQ(ConfigFolder(), expected);
    // The file path is always the folder plus "/Pellora.ini", whichever rule picked the folder.
    EXPECT_EQ(ConfigFilePath(), expected + "/Pellora.ini");
}

INSTANTIATE_TEST_SUITE_P(ConfigPath, ConfigPathCases, testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CacheFolder, FollowsItsOwnVariableThenTheHomeFolder) {
    const struct {
        std::optional<std::string> cacheHome, home;
        std::string folder;
    } cases[] = {
        {"/xdg/cache/", "/home/u", "/xdg/cache"},
        {"cache", "/home/u", "/home/u/.cache"},
        {"/", "/home/u", "/home/u/.cache"},
        {std::nullopt, "/home/u", "/home/u/.cache"},
    };
    // A configuration variable is set to show that the cache folder ignores it and uses only its
    // own variable or HOME.
    setenv("XDG_CONFIG_HOME", "/xdg/conf", 1);
    for (const auto& c : cases) {
        SetOrUnset("XDG_CACHE_HOME", c.cacheHome);
        SetOrUnset("HOME", c.home);
        EXPECT_EQ(CacheFolder(), c.folder) << c.cacheHome.value_or("(unset)");
    }
}

} // namespace

} // namespace pellora

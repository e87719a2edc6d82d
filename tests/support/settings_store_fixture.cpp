// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/settings_store_fixture.h"

#include <cstdlib>
#include <filesystem>

namespace pellora {

// Points XDG_CONFIG_HOME at a config subfolder of the scratch folder without creating it, so a
// test starts with no configuration folder.
void SettingsStoreFixture::SetUp() {
    setenv("XDG_CONFIG_HOME", (Scratch / "config").c_str(), 1);
}

void SettingsStoreFixture::WriteIni(const std::string& bytes) {
    // SetUp only names the folder, so it is made here before the file is written.
    std::filesystem::create_directories(Scratch / "config");
    WriteBytes(IniPath(), bytes);
}

} // namespace pellora

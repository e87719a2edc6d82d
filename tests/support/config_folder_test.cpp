// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/config_folder_test.h"

#include "settings/profile_file.h"
#include "tests/support/refused_save.h"

#include <cstdlib>
#include <filesystem>

namespace pellora {

// Points the settings code at a folder inside the scratch folder. The folder itself is not
// created, so a test starts with no configuration folder.
void ConfigFolderTest::SetUp() {
    setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
}

// The folder is created first because SetUp leaves it absent.
void ConfigFolderTest::WriteIni(const std::string& bytes) {
    std::filesystem::create_directories(scratch / "config");
    WriteBytes(IniPath(), bytes);
}

// The bytes are captured before the folder is made to refuse. RefusedSave is scoped so that the
// folder is restored before the file is compared. Exceptions other than ProfileFileError
// propagate.
void ConfigFolderTest::ExpectRefusedSave(const std::function<void()>& save) {
    const std::string before = IniBytes();
    {
        RefusedSave refused(scratch / "config");
        try {
            save();
            ADD_FAILURE() << "the save went through";
        } catch (const ProfileFileError& error) {
            EXPECT_NE(std::string(error.what()).find(IniPath()), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(IniBytes(), before);
}

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
// A test of a settings store: the configuration folder is a private one, and may not exist.
#pragma once

#include "tests/support/program_runner.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace pellora {

class ConfigFolderTest : public testing::Test {
protected:
    void SetUp() override;
    std::string IniPath() const { return scratch / "config/Pellora.ini"; }
    void WriteIni(const std::string& bytes);
    std::string IniBytes() const { return ReadBytes(IniPath()).value_or("(no file)"); }

    // Runs a save while the configuration folder refuses it: the save must fail with an error
    // naming the file and leave it as it was. The folder is back afterwards.
    void ExpectRefusedSave(const std::function<void()>& save);

    ScratchFolder scratch;
};

} // namespace pellora

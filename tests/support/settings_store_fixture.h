// SPDX-License-Identifier: GPL-3.0-or-later
// The fixture of a settings store's tests: the configuration folder is a private one, and may
// not exist.
#pragma once

#include "tests/support/program_runner.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace pellora {

class SettingsStoreFixture : public testing::Test {
protected:
    void SetUp() override;
    std::string IniPath() const { return Scratch / "config/Pellora.ini"; }
    void WriteIni(const std::string& bytes);
    std::string IniBytes() const { return ReadBytes(IniPath()).value_or("(no file)"); }

    ScratchFolder Scratch;
};

} // namespace pellora

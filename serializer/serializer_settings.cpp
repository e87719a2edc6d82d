// SPDX-License-Identifier: GPL-3.0-or-later
#include "serializer/serializer_settings.h"

#include "settings/config_path.h"
#include "settings/profile_file.h"

#include <memory>

namespace pellora {

int32_t NextSN = 1;
int32_t WindowLeft = 10;
int32_t WindowTop = 10;

namespace {

const char* const Section = "Serializer";
std::unique_ptr<ProfileFile> IniFile;

} // namespace

void LoadSerializerSettings() {
    IniFile = std::make_unique<ProfileFile>(ConfigFilePath());
    WindowLeft = IniFile->ReadInteger(Section, "x", 10);
    WindowTop = IniFile->ReadInteger(Section, "y", 10);
    NextSN = IniFile->ReadInteger(Section, "NextSN", 1);
}

void SaveSerializerSettings() {
    if (!IniFile)
        IniFile = std::make_unique<ProfileFile>(ConfigFilePath());
    IniFile->WriteInteger(Section, "x", WindowLeft);
    IniFile->WriteInteger(Section, "y", WindowTop);
    IniFile->WriteInteger(Section, "NextSN", NextSN);
    IniFile->UpdateFile();
    IniFile.reset();
}

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "serializer/serializer_settings.h"

#include "settings/config_path.h"
#include "settings/profile_file.h"

namespace pellora {

namespace {

const char* const Section = "Serializer";

} // namespace

SerializerSettings::SerializerSettings() = default;
SerializerSettings::~SerializerSettings() = default;

void SerializerSettings::Load() {
    file = std::make_unique<ProfileFile>(ConfigFilePath());
    WindowLeft = file->ReadInteger(Section, "x", 10);
    WindowTop = file->ReadInteger(Section, "y", 10);
    NextSerialNumber = file->ReadInteger(Section, "NextSN", 1);
}

void SerializerSettings::Save() {
    if (!file)
        file = std::make_unique<ProfileFile>(ConfigFilePath());
    file->WriteInteger(Section, "x", WindowLeft);
    file->WriteInteger(Section, "y", WindowTop);
    file->WriteInteger(Section, "NextSN", NextSerialNumber);
    file->UpdateFile();
    file.reset();
}

} // namespace pellora

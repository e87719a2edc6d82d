// SPDX-License-Identifier: GPL-3.0-or-later
#include "serializer/serializer_settings.h"

#include "settings/config_path.h"
#include "settings/profile_file.h"

namespace pellora {

namespace {

// The ini section that holds all three keys.
const char* const Section = "Serializer";

} // namespace

SerializerSettings::SerializerSettings() = default;
SerializerSettings::~SerializerSettings() = default;

void SerializerSettings::Load() {
    // The file stays open after Load, so Save writes into the same object; the third arguments are
    // the values used when a key is absent.
    File = std::make_unique<ProfileFile>(ConfigFilePath());
    WindowLeft = File->ReadInteger(Section, "x", 10);
    WindowTop = File->ReadInteger(Section, "y", 10);
    NextSerialNumber = File->ReadInteger(Section, "NextSN", 1);
}

void SerializerSettings::Save() {
    // Save without an earlier Load opens the file anew.
    if (!File)
        File = std::make_unique<ProfileFile>(ConfigFilePath());
    File->WriteInteger(Section, "x", WindowLeft);
    File->WriteInteger(Section, "y", WindowTop);
    File->WriteInteger(Section, "NextSN", NextSerialNumber);
    // If UpdateFile throws, the reset below is skipped and the file keeps the written values for a
    // retry.
    File->UpdateFile();
    File.reset();
}

} // namespace pellora

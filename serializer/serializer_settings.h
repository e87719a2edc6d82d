// SPDX-License-Identifier: GPL-3.0-or-later
// The serializer's three settings, in section "Serializer" of the configuration file shared
// with the tray application.
#pragma once

#include <cstdint>
#include <memory>

namespace pellora {

class ProfileFile;

class SerializerSettings {
public:
    SerializerSettings();
    ~SerializerSettings();

    int32_t NextSerialNumber = 1;
    int32_t WindowLeft = 10;
    int32_t WindowTop = 10;

    void Load();
    // Throws ProfileFileError on a refused write; the file stays open, so a later save retries.
    void Save();

private:
    std::unique_ptr<ProfileFile> File;
};

} // namespace pellora

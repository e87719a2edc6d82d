// SPDX-License-Identifier: GPL-3.0-or-later
// The tray application's settings in the configuration file, loaded once at start and saved
// once at the end.
#pragma once

#include "devlib/switch_connection.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pellora {

class ProfileFile;

// Start and end state of one used switch, and the milliseconds between two switchings by
// other programs ([MinimumInterval] in the file, written by hand).
struct SwitchPresets {
    std::string SerialNumber;
    PresetState StartState = PresetState::Unchanged;
    PresetState EndState = PresetState::Unchanged;
    int32_t MinimumInterval = 1000;
};

class TraySettings {
public:
    TraySettings();
    ~TraySettings();

    // Where the configuration dialog was last.
    int32_t WindowLeft = 10, WindowTop = 10;
    bool ShowWelcomeAtStart = true;
    std::vector<std::string> UsedSwitches;
    std::vector<SwitchPresets> Presets;

    void Load();
    // Writes everything and ends the store. Throws ProfileFileError on a refused write; the
    // store then stays as it was, so nothing in memory is lost. Without a loaded store (never
    // loaded, or already saved) there is nothing to save and it does nothing.
    void Save();
    // Ends the store without writing anything, after the user chose not to save.
    void Discard();
    // A copy of the record for the serial number (exact bytes); else empty and unchanged.
    SwitchPresets FindPresets(const std::string& serialNumber) const;
    void StorePresets(const SwitchPresets& presets);

private:
    std::unique_ptr<ProfileFile> File;

    PresetState StoredState(const std::string& section, const std::string& serialNumber) const;
    int32_t StoredInterval(const std::string& serialNumber) const;
    std::vector<int32_t> SwitchKeysUpTo(int32_t n) const;
};

// Whether the states of a switch with this serial number can be kept: the serial number is
// their key in the file, so it must not hold "=" nor begin with ";" or "[" (blanks aside).
bool IsStorableSerialNumber(const std::string& serialNumber);

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
// The tray application's settings in the configuration file, loaded once at start and saved
// once at the end.
#pragma once

#include "access/switch_settings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pellora {

class ProfileFile;

// The settings of one used switch by its serial number: start and end state, and the minimum
// interval between two switchings by other programs ([MinimumInterval] in the file, written by
// hand and never by the program).
struct SwitchPresets : SwitchSettings {
    std::string SerialNumber;

    SwitchPresets(std::string serialNumber = {}, PresetState startState = PresetState::Unchanged,
                  PresetState endState = PresetState::Unchanged)
        : SwitchSettings{startState, endState}, SerialNumber(std::move(serialNumber)) {}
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
    // What Load found wrong in the file and replaced by a default, one line each.
    std::vector<std::string> Warnings;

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
    std::chrono::milliseconds StoredInterval(const std::string& serialNumber);
    std::vector<int32_t> SwitchKeysUpTo(int32_t n) const;
};

// Whether the states of a switch with this serial number can be kept: the serial number is
// their key in the file, so it must not hold "=" nor begin with ";" or "[" (blanks aside).
bool IsStorableSerialNumber(const std::string& serialNumber);

} // namespace pellora

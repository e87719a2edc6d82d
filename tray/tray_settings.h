// SPDX-License-Identifier: GPL-3.0-or-later
// Unit UnitConfig of the tray application: its settings in the configuration file, loaded
// once at start and saved once at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pellora {

// Start and end state of one used switch: 0 off, 1 on, 2 unchanged; and the milliseconds
// between two switchings by other programs ([MinimumInterval] in the file, written by hand).
struct StateDef {
    std::string SerialNumber;
    int8_t StartState = 2;
    int8_t EndState = 2;
    int32_t MinimumInterval = 1000;
};

extern int32_t WindowLeft, WindowTop;
extern bool ShowInfoAtStart;
extern std::vector<std::string> UsedSwitches;
extern std::vector<StateDef> StateDefs;

void LoadConfiguration();
// Writes everything and ends the store. Throws ProfileFileError on a refused write; the
// store then stays as it was, so nothing in memory is lost. Without a loaded store (never
// loaded, or already saved) there is nothing to save and it does nothing.
void SaveConfiguration();
// Ends the store without writing anything, after the user chose not to save.
void DiscardConfiguration();
// Whether the states of a switch with this serial number can be kept: the serial number is
// their key in the file, so it must not hold "=" nor begin with ";" or "[" (blanks aside).
bool IsStorableSerialNumber(const std::string& serialNumber);
// A copy of the record for the serial number (exact bytes); else empty with states 2 and 2.
StateDef FindStateDef(const std::string& serialNumber);
void StoreStateDef(const StateDef& d);

} // namespace pellora

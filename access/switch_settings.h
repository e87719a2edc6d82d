// SPDX-License-Identifier: GPL-3.0-or-later
// What an owner is told about one switch it holds: the states it gives the switch when it takes
// and lets go of it, and the minimum interval between two switchings by programs. The tray's
// settings file and the bridge's configuration store them in their own formats; the values,
// their bounds and their defaults are these.
#pragma once

#include "devlib/switch.h"

#include <chrono>
#include <optional>
#include <string>

namespace pellora {

// One switching a second: a typical relay's rating, and quick enough for a person waiting.
constexpr std::chrono::milliseconds DefaultMinimumInterval{1000};
// The longest interval a setting may ask for; a caller waiting on a command waits this long.
constexpr std::chrono::milliseconds LongestMinimumInterval{600000};

struct SwitchSettings {
    PresetState StartState = PresetState::Unchanged;
    PresetState EndState = PresetState::Unchanged;
    std::chrono::milliseconds MinimumInterval = DefaultMinimumInterval;
};

// The state a stored number stands for: 0 off, 1 on, 2 unchanged; nothing for any other.
std::optional<PresetState> PresetStateOfNumber(long long number);
// A state written as a word (off, on, unchanged, any case) or as its number.
std::optional<PresetState> ParsePresetState(const std::string& text);
// Decimal milliseconds from 0 to LongestMinimumInterval, nothing else (no sign, unit or blank).
std::optional<std::chrono::milliseconds> ParseMinimumInterval(const std::string& text);

} // namespace pellora

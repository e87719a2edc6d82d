// SPDX-License-Identifier: GPL-3.0-or-later
#include "access/switch_settings.h"

#include "common/ascii.h"

#include <algorithm>

namespace pellora {

std::optional<PresetState> PresetStateOfNumber(long long number) {
    // The bounds are checked before the cast, so only 0, 1 and 2 ever become a PresetState; a
    // number such as 3 or -1 gives nothing.
    if (number < 0 || number > 2)
        return std::nullopt;
    return static_cast<PresetState>(number);
}

std::optional<PresetState> ParsePresetState(const std::string& text) {
    static const char* const Words[] = {"off", "on", "unchanged"};
    const std::string lowered = Lowered(text);
    // Each index matches both its word and its digit: "ON" lowers to "on" and matches at 1, and
    // "2" matches at 2. Both spellings then go through PresetStateOfNumber.
    for (int i = 0; i < 3; ++i)
        if (lowered == Words[i] || lowered == std::to_string(i))
            return PresetStateOfNumber(i);
    return std::nullopt;
}

std::optional<std::chrono::milliseconds> ParseMinimumInterval(const std::string& text) {
    // Six digits hold every value up to the longest.
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // std::stol cannot overflow here, because six digits give at most 999999; that value then
    // fails the bound check.
    const std::chrono::milliseconds interval(std::stol(text));
    if (interval > LongestMinimumInterval)
        return std::nullopt;
    return interval;
}

} // namespace pellora

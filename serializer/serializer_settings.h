// SPDX-License-Identifier: GPL-3.0-or-later
// Unit UnitConfig of the serializer: its three settings in section "Serializer" of the
// configuration file shared with the tray application.
#pragma once

#include <cstdint>

namespace pellora {

extern int32_t NextSN, WindowLeft, WindowTop;

void LoadSerializerSettings();
// Throws ProfileFileError on a refused write; the store stays open, so a later save retries.
void SaveSerializerSettings();

} // namespace pellora

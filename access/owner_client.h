// SPDX-License-Identifier: GPL-3.0-or-later
// The session-bus side of the switch-access seam (sd-bus): requests to the owner of the
// switches. Internal to the seam.
#pragma once

#include "access/switch_access.h"

#include <memory>
#include <string>

namespace pellora {

// Whether this user's owner is on the session bus and holds the switch now.
bool OwnerHolds(const std::string& serialNumber);

std::unique_ptr<SwitchAccess> OwnerSwitch(const std::string& serialNumber);

} // namespace pellora

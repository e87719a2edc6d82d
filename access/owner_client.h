// SPDX-License-Identifier: GPL-3.0-or-later
// The session-bus side of the switch-access seam (sd-bus): requests to the owner of the
// switches. Internal to the seam.
#pragma once

#include "access/switch_access.h"

#include <memory>
#include <string>

namespace pellora {

// The requests SwitchAccess makes of a switch that its owner holds; each waits at most
// OwnerCallTimeoutMs for the owner's answer, SetState OwnerCommandTimeoutMs.
class OwnerRequests {
public:
    virtual ~OwnerRequests() = default;
    // False when the owner gave no answer or an error.
    virtual bool GetState(bool& on) = 0;
    virtual CommandOutcome SetState(bool on) = 0;
    // UTF-8; empty when the type stores none or the owner gave no answer.
    virtual std::string GetSwitchName() = 0;
};

// Whether this user's owner is on the session bus and holds the switch now.
bool OwnerHolds(const std::string& serialNumber);

std::unique_ptr<OwnerRequests> OwnerSwitch(const std::string& serialNumber);

} // namespace pellora

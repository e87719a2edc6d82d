// SPDX-License-Identifier: GPL-3.0-or-later
#include "access/switch_access.h"

#include "access/owner_client.h"
#include "common/text_encoding.h"

namespace pellora {

SwitchAccess::SwitchAccess(Switch held) : Held(std::move(held)) {}

SwitchAccess::SwitchAccess(std::unique_ptr<OwnerRequests> owned) : Owned(std::move(owned)) {}

SwitchAccess::~SwitchAccess() = default;

bool SwitchAccess::GetState(bool& on) {
    if (Owned)
        return Owned->GetState(on);
    const SwitchResult<bool> state = Held->ReadState();
    on = state.ValueOr(false);
    return state.Ok();
}

CommandOutcome SwitchAccess::SetState(bool on) {
    if (Owned)
        return Owned->SetState(on);
    return Held->SetState(on) ? CommandOutcome::Done : CommandOutcome::Failed;
}

// Directly, the type is asked before the name, and the name request asks again: the traffic
// of a program that reads the name only of a type that stores one.
std::string SwitchAccess::GetSwitchName() {
    if (Owned)
        return Owned->GetSwitchName();
    const SwitchResult<SwitchType> type = Held->ReadType();
    if (!type || !type.Value().HasStoredName())
        return std::string();
    return Windows1252ToUtf8(Held->ReadName().ValueOr(std::string()));
}

std::unique_ptr<SwitchAccess> SwitchOfOwner(const std::string& serialNumber) {
    return OwnerHolds(serialNumber) ? std::make_unique<SwitchAccess>(OwnerSwitch(serialNumber))
                                    : nullptr;
}

SwitchResult<std::unique_ptr<SwitchAccess>> OpenSwitch(const std::string& serialNumber) {
    if (serialNumber.empty())
        return SwitchError::NotFound;
    if (auto owned = SwitchOfOwner(serialNumber))
        return owned;
    SwitchResult<Switch> held = Switch::Open(serialNumber);
    if (!held)
        return held.Error();
    return std::make_unique<SwitchAccess>(std::move(held).Value());
}

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
// One switch, "directly or through its owner".
//
// The kernel lets one process at a time claim a switch. On a desktop the tray application
// holds its used switches and serves them on the session bus (owner_bus.h); any other program
// reaches a switch through this seam: through that owner while it holds the switch, otherwise
// directly over USB with a connection of its own, as TPellora does it.
//
// Everything here is synchronous. A request through the owner waits at most
// OwnerCallTimeoutMs; a direct one blocks as TPellora's requests do (1000 ms each).
#pragma once

#include <memory>
#include <string>

constexpr int OwnerCallTimeoutMs = 5000;

class SwitchAccess {
public:
    virtual ~SwitchAccess() = default;

    // Whether the requests go through the owner rather than to the device.
    virtual bool ThroughOwner() const = 0;
    // False when the request failed. The direct path sends the request (vendor request 0 or
    // 1) and reports whether the device answered.
    virtual bool GetState(bool& on) = 0;
    virtual bool SetState(bool on) = 0;
    // The name stored in the switch as UTF-8 text; empty for a type 1 switch, when none is
    // stored or when the request failed. Directly: the switch type, then the name.
    virtual std::string GetSwitchName() = 0;
};

enum class OpenFailure {
    None,
    // Not plugged in, refused, rejected by its firmware or type, or no such switch.
    NotAvailable,
    // Found, but claimed by a process that is not this user's tray application.
    HeldByAnotherProgram,
};

// The switch with this serial number: through the owner when it holds it now, otherwise
// opened directly (serial number checked, start and end state unchanged; closed when the
// access is destroyed). Null when neither works; why then says which failure it was. Without
// a session bus, or without an owner of this user on it, only the direct path is tried.
std::unique_ptr<SwitchAccess> OpenSwitch(const std::string& serialNumber,
                                         OpenFailure* why = nullptr);

// While a loan lives, the owner has let go of the switch and leaves it closed; when the loan
// is destroyed, or this process ends, it opens the switch again and applies its start state.
class OwnerLoan {
public:
    virtual ~OwnerLoan() = default;
};

// Asks the owner to let go of the switch. Null when no owner of this user holds it.
std::unique_ptr<OwnerLoan> BorrowFromOwner(const std::string& serialNumber);

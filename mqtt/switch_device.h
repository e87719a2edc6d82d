// SPDX-License-Identifier: GPL-3.0-or-later
// Every device call of the bridge goes through this class, so that where a switch is reached
// (held here over libusb, or through its owner on the session bus) is decided in one place.
#pragma once

#include "access/held_switch.h"
#include "access/switch_access.h"
#include "devlib/switch_connection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pellora {

class SwitchDevice {
public:
    SwitchDevice(std::string serialNumber, PresetState startState, PresetState endState);
    SwitchDevice(const SwitchDevice&) = delete;
    SwitchDevice& operator=(const SwitchDevice&) = delete;

    const std::string& SerialNumber() const { return connection.SerialNumber; }
    bool IsHeld() const { return connection.IsOpen || owned; }
    // Held through the owner, which keeps the switch and its start and end states.
    bool ThroughOwner() const { return owned != nullptr; }

    // Through the owner when it holds the switch; otherwise holds the switch here and applies
    // its start state. On failure, reason tells why.
    bool Hold(std::string& reason);
    // Applies the end state and lets the switch go; through the owner, only stops using it.
    void Release();
    // Whether a held switch still answers; one request.
    bool StillPresent();

    SwitchDescription Describe();
    // The state the device reports; nothing when it does not answer, and then gone, when
    // given, tells whether it has left the bus (the owner tells no such thing: false).
    std::optional<bool> ReadState(bool* gone = nullptr);
    // False when the request failed.
    bool SetState(bool on);
    // A command for a switch held through the owner, which decides when it is carried out;
    // done is told whether it was. False when it could not be sent.
    bool CommandThroughOwner(SwitchCommand command, std::function<void(bool carriedOut)> done);

private:
    SwitchConnection connection;
    std::unique_ptr<SwitchAccess> owned;
};

} // namespace pellora

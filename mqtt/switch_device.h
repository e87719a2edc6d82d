// SPDX-License-Identifier: GPL-3.0-or-later
// Every device call of the bridge goes through this class, so that where a switch is reached
// (held here over libusb, or through another owner) is decided in one place.
#pragma once

#include "pellora.h"

#include <cstdint>
#include <optional>
#include <string>

// What the bridge tells about a switch beside its state.
struct SwitchDescription {
    std::string Name; // 8-bit device text, empty when the type stores none
    uint8_t Type = 0;
    FirmwareVersion Firmware;
};

class SwitchDevice {
public:
    SwitchDevice(std::string serialNumber, int8_t startState, int8_t endState);
    SwitchDevice(const SwitchDevice&) = delete;
    SwitchDevice& operator=(const SwitchDevice&) = delete;

    const std::string& SerialNumber() const { return connection.SerialNumber; }
    bool IsHeld() const { return connection.IsOpen; }

    // Holds the switch and applies its start state. On failure, reason tells why.
    bool Hold(std::string& reason);
    // Applies the end state and lets the switch go.
    void Release();
    // Whether a held switch still answers; one request.
    bool StillPresent();

    SwitchDescription Describe();
    // The state the device reports; nothing when it does not answer.
    std::optional<bool> ReadState();
    void SetState(bool on);

private:
    TPellora connection;
};

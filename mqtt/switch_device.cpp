// SPDX-License-Identifier: GPL-3.0-or-later
#include "switch_device.h"

#include <usb.h>

#include <cstring>

namespace {

constexpr int StateReplyLength = 8;

} // namespace

SwitchDevice::SwitchDevice(std::string serialNumber, int8_t startState, int8_t endState) {
    connection.SerialNumber = std::move(serialNumber);
    connection.CheckSerialNumber = true;
    connection.StartState = startState;
    connection.EndState = endState;
}

bool SwitchDevice::Hold(std::string& reason) {
    // libusb keeps only its last error: it names this attempt's failure only if it changed.
    const std::string errorBefore = usb_strerror();
    if (connection.Open(std::string()))
        return true;
    const std::string errorAfter = usb_strerror();
    reason = errorAfter != errorBefore && !errorAfter.empty()
                 ? errorAfter
                 : "not on the bus, or its firmware or type is not supported";
    return false;
}

void SwitchDevice::Release() {
    connection.Close();
}

bool SwitchDevice::StillPresent() {
    return !connection.GetVendorString().empty();
}

SwitchDescription SwitchDevice::Describe() {
    SwitchDescription description;
    description.Name = connection.GetSwitchName();
    description.Type = connection.GetSwitchType();
    description.Firmware = connection.GetFirmwareVersion();
    return description;
}

std::optional<bool> SwitchDevice::ReadState() {
    if (!connection.IsOpen)
        return std::nullopt;
    uint8_t reply[StateReplyLength] = {};
    if (connection.ControlIn(RequestGetState, 0, 0, reply, StateReplyLength) < 1)
        return std::nullopt;
    return (reply[0] & 1) != 0;
}

void SwitchDevice::SetState(bool on) {
    connection.SetState(on);
}

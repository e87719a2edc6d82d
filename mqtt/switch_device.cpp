// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/switch_device.h"

#include "common/text_encoding.h"

#include <usb.h>

#include <cerrno>
#include <cstring>

namespace pellora {

namespace {

// Only the lowest bit of the first byte of this reply is used.
constexpr int StateReplyLength = 8;

} // namespace

SwitchDevice::SwitchDevice(std::string serialNumber, PresetState startState, PresetState endState) {
    connection.SerialNumber = std::move(serialNumber);
    // The connection is told to match this serial number when it opens, so only this switch is
    // taken.
    connection.CheckSerialNumber = true;
    connection.StartState = startState;
    connection.EndState = endState;
}

bool SwitchDevice::Hold(std::string& reason) {
    // The owner is asked first. When it holds the switch, owned is set and nothing is opened over
    // libusb here.
    owned = SwitchOfOwner(connection.SerialNumber);
    if (owned)
        return true;
    // libusb keeps only its last error: it names this attempt's failure only if it changed.
    const std::string errorBefore = usb_strerror();
    if (connection.Open(std::string()))
        return true;
    const std::string errorAfter = usb_strerror();
    // For example, if usb_strerror still gives the same text after a failed Open, the generic
    // reason is used instead of an older, unrelated error.
    reason = errorAfter != errorBefore && !errorAfter.empty()
                 ? errorAfter
                 : "not on the bus, or its firmware or type is not supported";
    return false;
}

// Through the owner, dropping owned only stops using the switch. Otherwise the connection is
// closed here.
void SwitchDevice::Release() {
    if (owned)
        owned.reset();
    else
        connection.Close();
}

bool SwitchDevice::StillPresent() {
    bool on = false;
    // Through the owner this is one state query. Held here, it is one vendor-string request, and
    // an empty answer counts as gone.
    return owned ? owned->GetState(on) : !connection.GetVendorString().empty();
}

SwitchDescription SwitchDevice::Describe() {
    SwitchDescription description;
    if (owned) {
        description.Name = owned->GetSwitchName();
        return description;
    }
    // Only a switch held here gets Type and Firmware, and its name is converted from Windows-1252.
    // Through the owner only Name is filled.
    description.Name = Windows1252ToUtf8(connection.GetSwitchName());
    description.Type = connection.GetSwitchType();
    description.Firmware = connection.GetFirmwareVersion();
    return description;
}

std::optional<bool> SwitchDevice::ReadState(bool* gone) {
    if (gone)
        *gone = false;
    bool on = false;
    if (owned)
        return owned->GetState(on) ? std::optional<bool>(on) : std::nullopt;
    if (!connection.IsOpen)
        return std::nullopt;
    uint8_t reply[StateReplyLength] = {};
    const int result = connection.ControlIn(RequestGetState, 0, 0, reply, StateReplyLength);
    // A result below 1 means the request failed or returned no byte. Only -ENODEV is taken to mean
    // the device has left the bus.
    if (result < 1) {
        if (gone)
            *gone = result == -ENODEV;
        return std::nullopt;
    }
    return (reply[0] & 1) != 0;
}

bool SwitchDevice::SetState(bool on) {
    return owned ? owned->SetState(on) : connection.SetState(on);
}

bool SwitchDevice::CommandThroughOwner(SwitchCommand command,
                                       std::function<void(bool carriedOut)> done) {
    // False, without sending anything, when the switch is not held through the owner.
    return owned && SendToOwner(connection.SerialNumber, command, std::move(done));
}

} // namespace pellora

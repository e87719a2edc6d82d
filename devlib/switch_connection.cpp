// SPDX-License-Identifier: GPL-3.0-or-later
#include "devlib/switch_connection.h"

#include "platform/installed_devices.h"

#include <usb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

namespace pellora {

namespace {

// 256 bytes is one more than the longest text usb_get_string_simple can give, which leaves room
// for the terminator.
constexpr int StringBufferSize = 256;
constexpr int ReplyLength = 8;
constexpr uint8_t SerialNumberStringIndex = 3;

// usb_get_string_simple into a cleared buffer: a failed read gives empty text, and the
// text never runs past the buffer whatever the library or the device did.
std::string ReadString(usb_dev_handle* handle, uint8_t index) {
    char buffer[StringBufferSize] = {};
    usb_get_string_simple(handle, index, buffer, sizeof buffer);
    // Forces a terminator in the last byte, so strnlen stops inside the buffer even if the library
    // or the device filled every byte.
    buffer[StringBufferSize - 1] = 0;
    return std::string(buffer, strnlen(buffer, StringBufferSize));
}

bool IsPelloraDevice(const struct usb_device* device) {
    return device->descriptor.idVendor == PelloraVendorId &&
           device->descriptor.idProduct == PelloraProductId;
}

using BusPlace = std::pair<int, int>; // bus number, device number

BusPlace PlaceOf(const struct usb_device* device) {
    // Pairs the bus directory name, read as a number by atoi, with the device number; this is the
    // same pair that PlacesOfOtherSwitches collects from the system's list.
    return {atoi(device->bus->dirname), device->devnum};
}

bool IsPrintableAscii(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// The places of attached switches that the system shows with another serial number. The scan
// need not open them: their serial-number string cannot match. The system's text equals the
// string the scan reads only where it is printable ASCII; other switches are left to the scan.
std::set<BusPlace> PlacesOfOtherSwitches(const std::string& wanted) {
    std::set<BusPlace> others;
    for (const AttachedDevice& attached : AttachedDevices(PelloraVendorId, PelloraProductId))
        if (IsPrintableAscii(attached.SerialNumber) && attached.SerialNumber != wanted)
            others.insert({attached.Bus, attached.Device});
    return others;
}

} // namespace

bool SwitchConnection::Open(const std::string& serialNumber) {
    // An empty argument reuses the stored number, so Open("") reopens the switch that the last
    // Open asked for.
    const std::string wanted = serialNumber.empty() ? SerialNumber : serialNumber;
    if (wanted.empty())
        return true;
    // Close runs before anything else: a switch held until now gets EndState and is released
    // before the rescan.
    Close();
    SerialNumber = wanted;
    HeldElsewhere = false;

    // The busses and devices are rescanned at each Open, so a switch plugged in since the last
    // scan is seen.
    usb_init();
    usb_find_busses();
    usb_find_devices();
    // Places are skipped by the system's serial number only when serial numbers are checked;
    // otherwise every switch is tried.
    const std::set<BusPlace> others =
        CheckSerialNumber ? PlacesOfOtherSwitches(wanted) : std::set<BusPlace>();
    bool ok = false;
    for (struct usb_bus* bus = usb_get_busses(); bus; bus = bus->next) {
        for (struct usb_device* device = bus->devices; device; device = device->next) {
            // Once a Handle is claimed, each later device is skipped, so the first match in bus
            // order is the one kept.
            if (Handle || !IsPelloraDevice(device) || others.count(PlaceOf(device)))
                continue;
            usb_dev_handle* handle = usb_open(device);
            if (!handle) {
                ok = false;
                continue;
            }
            const bool matches =
                !CheckSerialNumber || ReadString(handle, SerialNumberStringIndex) == wanted;
            if (!matches) {
                usb_close(handle);
                ok = false;
                continue;
            }
            // The configuration is selected before interface 0 is claimed; a failure in either
            // step leaves ok false and releases the handle.
            int result = usb_set_configuration(handle, 1);
            if (result == 0)
                result = usb_claim_interface(handle, 0);
            ok = result == 0;
            // Set from whichever step failed last: -EBUSY from selecting the configuration or from
            // the claim.
            HeldElsewhere = result == -EBUSY;
            if (ok)
                Handle = handle;
            else
                usb_close(handle);
        }
    }

    if (ok) {
        const FirmwareVersion version = GetFirmwareVersion();
        // Major in the high byte, so only major 1 passes. For example, a reply that begins {3, 1}
        // is 1.3, which gives 0x0103 and passes. A failed request leaves zeros, giving 0x0000,
        // which fails.
        const int combined = version.Major * 256 + version.Minor;
        if (combined < 0x0100 || combined > 0x01FF) {
            // Close applies EndState to the rejected switch before releasing it.
            Close();
            ok = false;
        }
    }
    if (ok) {
        if (!SwitchType(GetSwitchType()).IsSupported()) {
            Close();
            ok = false;
        }
    }
    // IsOpen is set before StartState is applied, and the answer to that request is not used.
    IsOpen = ok;
    if (ok)
        ApplyState(StartState);
    return ok;
}

void SwitchConnection::Close() {
    // EndState is sent before the handle is released, because SetState needs a Handle and sends
    // nothing without one.
    ApplyState(EndState);
    if (Handle)
        usb_close(Handle);
    Handle = nullptr;
    IsOpen = false;
}

void SwitchConnection::ApplyState(PresetState state) {
    if (state != PresetState::Unchanged)
        SetState(state != PresetState::Off);
}

bool SwitchConnection::GetState() {
    bool on = false;
    QueryState(on);
    return on;
}

bool SwitchConnection::QueryState(bool& on) {
    on = false;
    if (!Handle)
        return false;
    uint8_t reply[ReplyLength] = {};
    const bool answered = ControlIn(RequestGetState, 0, 0, reply, ReplyLength) > 0;
    // Read even when the request failed: the cleared buffer then reads as off.
    on = reply[0] & 1;
    return answered;
}

bool SwitchConnection::SetState(bool on) {
    if (!Handle)
        return false;
    uint8_t reply[ReplyLength] = {};
    // The new state goes in wValue; the first buffer byte also carries it, and the switch answers
    // into the same 8 bytes.
    reply[0] = on ? 1 : 0;
    return ControlIn(RequestSetState, reply[0], 0, reply, ReplyLength) > 0;
}

FirmwareVersion SwitchConnection::GetFirmwareVersion() {
    FirmwareVersion version;
    if (!Handle)
        return version;
    uint8_t reply[ReplyLength] = {};
    ControlIn(RequestGetFirmwareVersion, 0, 0, reply, ReplyLength);
    version.Major = reply[1];
    version.Minor = reply[0];
    // The revision is little-endian: bytes 0x34 then 0x12 give 0x1234.
    version.Revision = static_cast<uint16_t>(reply[2] + 256 * reply[3]);
    return version;
}

uint8_t SwitchConnection::GetSwitchType() {
    if (!Handle)
        return 0;
    uint8_t reply[ReplyLength] = {};
    ControlIn(RequestGetSwitchType, 0, 0, reply, ReplyLength);
    return reply[0];
}

std::string SwitchConnection::GetSwitchName() {
    if (!Handle || !SwitchType(GetSwitchType()).HasStoredName())
        return std::string();
    // One byte more than the name length, so the terminator fits after a full 32-byte name.
    uint8_t reply[SwitchNameLength + 1] = {};
    ControlIn(RequestGetSwitchName, 0, 0, reply, SwitchNameLength);
    reply[SwitchNameLength] = 0;
    const char* text = reinterpret_cast<const char*>(reply);
    return std::string(text, strnlen(text, SwitchNameLength));
}

bool SwitchConnection::SetSwitchName(const std::string& name) {
    if (!Handle)
        return false;
    uint8_t buffer[SwitchNameLength] = {};
    // Copies at most 32 bytes; the cleared buffer leaves zeros after a shorter name.
    memcpy(buffer, name.data(), std::min(name.size(), SwitchNameLength));
    return ControlOut(RequestSetSwitchName, 0, 0, buffer, SwitchNameLength) == SwitchNameLength;
}

bool SwitchConnection::SetSerialNumber(const std::string& serialNumber) {
    std::string padded = serialNumber;
    // A short number is padded with blanks, for example "KV1" becomes "KV1" followed by five
    // blanks. A longer one is cut when only its first 8 bytes are copied.
    if (padded.size() < SerialNumberLength)
        padded.append(SerialNumberLength - padded.size(), ' ');
    if (!Handle)
        return false;
    uint8_t buffer[SerialNumberLength];
    memcpy(buffer, padded.data(), SerialNumberLength);
    return ControlOut(RequestSetSerialNumber, 0, 0, buffer, SerialNumberLength) ==
           SerialNumberLength;
}

std::string SwitchConnection::GetUsbString(uint8_t index) {
    if (!Handle)
        return std::string();
    return ReadString(Handle, index);
}

int SwitchConnection::ControlIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer,
                                int length) {
    // The timeout bounds each call at 1000 ms, however long the switch stays silent.
    return usb_control_msg(Handle, RequestTypeIn, request, value, index,
                           reinterpret_cast<char*>(buffer), length, PelloraRequestTimeoutMs);
}

int SwitchConnection::ControlOut(uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer,
                                 int length) {
    return usb_control_msg(Handle, RequestTypeOut, request, value, index,
                           reinterpret_cast<char*>(buffer), length, PelloraRequestTimeoutMs);
}

} // namespace pellora

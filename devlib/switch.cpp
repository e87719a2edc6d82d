// SPDX-License-Identifier: GPL-3.0-or-later
#include "devlib/switch.h"

#include "platform/installed_devices.h"

#include <usb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

namespace pellora {

namespace {

constexpr int StringBufferSize = 256;
constexpr int ReplyLength = 8;
constexpr uint8_t SerialNumberStringIndex = 3;

SwitchError ErrorOfTransfer(int result) {
    switch (result) {
    case -ETIMEDOUT:
        return SwitchError::TimedOut;
    case -ENODEV:
        return SwitchError::Gone;
    default:
        return SwitchError::InputOutput;
    }
}

// usb_get_string_simple into a cleared buffer: the text never runs past the buffer whatever
// the library or the device did.
SwitchResult<std::string> ReadStringOf(usb_dev_handle* handle, uint8_t index) {
    char buffer[StringBufferSize] = {};
    const int result = usb_get_string_simple(handle, index, buffer, sizeof buffer);
    if (result < 0)
        return ErrorOfTransfer(result);
    buffer[StringBufferSize - 1] = 0;
    return std::string(buffer, strnlen(buffer, StringBufferSize));
}

// One vendor request with the 1000 ms timeout: the bytes transferred, or a negative errno.
int ControlIn(usb_dev_handle* handle, uint8_t request, uint16_t value, uint8_t* buffer,
              int length) {
    return usb_control_msg(handle, RequestTypeIn, request, value, 0,
                           reinterpret_cast<char*>(buffer), length, PelloraRequestTimeoutMs);
}

int ControlOut(usb_dev_handle* handle, uint8_t request, uint8_t* buffer, int length) {
    return usb_control_msg(handle, RequestTypeOut, request, 0, 0, reinterpret_cast<char*>(buffer),
                           length, PelloraRequestTimeoutMs);
}

// An IN request is answered when any byte came; what did not come stays zero. A reply longer
// than asked is an answer too: libusb keeps the bytes that fit and reports the overflow.
SwitchResult<void> InOutcome(int result) {
    if (result > 0 || result == -EOVERFLOW)
        return {};
    return result < 0 ? ErrorOfTransfer(result) : SwitchError::InputOutput;
}

// An OUT request is done only when the switch took every byte.
SwitchResult<void> OutOutcome(int result, int length) {
    if (result == length)
        return {};
    return result < 0 ? ErrorOfTransfer(result) : SwitchError::InputOutput;
}

using Reply = std::array<uint8_t, ReplyLength>;

// An IN request with an 8-byte reply, cleared first. Sends nothing when no device is held.
SwitchResult<Reply> AskIn(usb_dev_handle* handle, uint8_t request, uint16_t value) {
    if (!handle)
        return SwitchError::Closed;
    Reply reply = {};
    const SwitchResult<void> answered =
        InOutcome(ControlIn(handle, request, value, reply.data(), ReplyLength));
    if (!answered)
        return answered.Error();
    return reply;
}

bool IsPelloraDevice(const struct usb_device* device) {
    return device->descriptor.idVendor == PelloraVendorId &&
           device->descriptor.idProduct == PelloraProductId;
}

using BusPlace = std::pair<int, int>; // bus number, device number

BusPlace PlaceOf(const struct usb_device* device) {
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

// Of the ways the switches tried failed, the one that tells the caller most: a switch held by
// another program, then one the system refused, then one that did not answer its serial
// number. A switch that left the bus during the scan was as good as not there.
int Weight(SwitchError error) {
    switch (error) {
    case SwitchError::HeldElsewhere:
        return 3;
    case SwitchError::Refused:
        return 2;
    case SwitchError::TimedOut:
    case SwitchError::InputOutput:
        return 1;
    default:
        return 0;
    }
}

void Note(SwitchError& failure, SwitchError error) {
    if (Weight(error) > Weight(failure))
        failure = error;
}

bool IsSupported(const FirmwareVersion& version) {
    return version.Major == 1;
}

// The first switch in bus order that opens, matches (when wanted is given) and is claimed;
// every later one is left unopened.
SwitchResult<usb_dev_handle*> Take(const std::string* wanted) {
    usb_init();
    usb_find_busses();
    usb_find_devices();
    const std::set<BusPlace> others =
        wanted ? PlacesOfOtherSwitches(*wanted) : std::set<BusPlace>();
    SwitchError failure = SwitchError::NotFound;
    for (struct usb_bus* bus = usb_get_busses(); bus; bus = bus->next) {
        for (struct usb_device* device = bus->devices; device; device = device->next) {
            if (!IsPelloraDevice(device) || others.count(PlaceOf(device)))
                continue;
            usb_dev_handle* handle = usb_open(device);
            if (!handle) {
                Note(failure, SwitchError::Refused);
                continue;
            }
            if (wanted) {
                const SwitchResult<std::string> serial =
                    ReadStringOf(handle, SerialNumberStringIndex);
                if (!serial || serial.Value() != *wanted) {
                    if (!serial)
                        Note(failure, serial.Error());
                    usb_close(handle);
                    continue;
                }
            }
            int result = usb_set_configuration(handle, 1);
            if (result == 0)
                result = usb_claim_interface(handle, 0);
            if (result == 0)
                return handle;
            Note(failure, result == -EBUSY ? SwitchError::HeldElsewhere : SwitchError::Refused);
            usb_close(handle);
        }
    }
    return failure;
}

} // namespace

const char* SwitchErrorText(SwitchError error) {
    switch (error) {
    case SwitchError::NotFound:
        return "not on the bus";
    case SwitchError::HeldElsewhere:
        return "held by another program";
    case SwitchError::Refused:
        return "access refused by the system";
    case SwitchError::Unsupported:
        return "its firmware or type is not supported";
    case SwitchError::TimedOut:
        return "no answer in time";
    case SwitchError::Gone:
        return "no longer on the bus";
    case SwitchError::InputOutput:
        return "transfer failed";
    case SwitchError::Closed:
        return "not open";
    }
    return "unknown error";
}

Switch::Switch(usb_dev_handle* handle, std::string serialNumber)
    : Handle(handle), Device(usb_device(handle)), Serial(std::move(serialNumber)) {
    const BusPlace place = PlaceOf(Device);
    BusNumber = place.first;
    DeviceNumber = place.second;
}

Switch::~Switch() {
    Release();
}

Switch::Switch(Switch&& other) noexcept {
    *this = std::move(other);
}

Switch& Switch::operator=(Switch&& other) noexcept {
    if (this != &other) {
        Release();
        Handle = other.Handle;
        Device = other.Device;
        Serial = std::move(other.Serial);
        BusNumber = other.BusNumber;
        DeviceNumber = other.DeviceNumber;
        OpenedType = other.OpenedType;
        other.Handle = nullptr;
        other.Device = nullptr;
    }
    return *this;
}

SwitchResult<Switch> Switch::Open(const std::string& serialNumber, PresetState startState,
                                  PresetState endState) {
    if (serialNumber.empty())
        return SwitchError::NotFound;
    return OpenMatching(&serialNumber, startState, endState);
}

SwitchResult<Switch> Switch::OpenFirst(PresetState startState, PresetState endState) {
    return OpenMatching(nullptr, startState, endState);
}

SwitchResult<Switch> Switch::OpenMatching(const std::string* wanted, PresetState startState,
                                          PresetState endState) {
    const SwitchResult<usb_dev_handle*> taken = Take(wanted);
    if (!taken)
        return taken.Error();
    Switch opened(taken.Value(), wanted ? *wanted : std::string());
    std::optional<SwitchError> rejection;
    const SwitchResult<FirmwareVersion> version = opened.ReadFirmwareVersion();
    if (!version) {
        rejection = version.Error();
    } else if (!IsSupported(version.Value())) {
        rejection = SwitchError::Unsupported;
    } else {
        const SwitchResult<SwitchType> type = opened.ReadType();
        if (!type)
            rejection = type.Error();
        else if (!type.Value().IsSupported())
            rejection = SwitchError::Unsupported;
        else
            opened.OpenedType = type.Value();
    }
    if (rejection) {
        opened.Close(endState);
        return *rejection;
    }
    opened.Apply(startState);
    return opened;
}

SwitchResult<void> Switch::Close(PresetState endState) {
    if (!Handle)
        return SwitchError::Closed;
    const SwitchResult<void> applied = Apply(endState);
    Release();
    return applied;
}

void Switch::Release() {
    if (Handle)
        usb_close(Handle);
    Handle = nullptr;
    Device = nullptr;
}

SwitchResult<void> Switch::Apply(PresetState state) {
    if (state == PresetState::Unchanged)
        return {};
    return SetState(state != PresetState::Off);
}

bool Switch::IsOnBus() {
    if (!Handle)
        return false;
    if (usb_find_busses() < 0 || usb_find_devices() < 0)
        return true;
    // libusb keeps the record of a device that stays; the bus position tells a record that
    // was freed and made again for a device plugged in since.
    for (struct usb_bus* bus = usb_get_busses(); bus; bus = bus->next)
        for (struct usb_device* device = bus->devices; device; device = device->next)
            if (device == Device && PlaceOf(device) == BusPlace(BusNumber, DeviceNumber))
                return true;
    return false;
}

SwitchResult<bool> Switch::ReadState() {
    const SwitchResult<Reply> reply = AskIn(Handle, RequestGetState, 0);
    if (!reply)
        return reply.Error();
    return (reply.Value()[0] & 1) != 0;
}

SwitchResult<void> Switch::SetState(bool on) {
    const SwitchResult<Reply> reply = AskIn(Handle, RequestSetState, on ? 1 : 0);
    return reply ? SwitchResult<void>() : reply.Error();
}

SwitchResult<FirmwareVersion> Switch::ReadFirmwareVersion() {
    const SwitchResult<Reply> reply = AskIn(Handle, RequestGetFirmwareVersion, 0);
    if (!reply)
        return reply.Error();
    const Reply& bytes = reply.Value();
    FirmwareVersion version;
    version.Major = bytes[1];
    version.Minor = bytes[0];
    version.Revision = static_cast<uint16_t>(bytes[2] + 256 * bytes[3]);
    return version;
}

SwitchResult<SwitchType> Switch::ReadType() {
    const SwitchResult<Reply> reply = AskIn(Handle, RequestGetSwitchType, 0);
    if (!reply)
        return reply.Error();
    return SwitchType(reply.Value()[0]);
}

SwitchResult<std::string> Switch::ReadName() {
    const SwitchResult<SwitchType> type = ReadType();
    if (!type)
        return type.Error();
    if (!type.Value().HasStoredName())
        return std::string();
    uint8_t reply[SwitchNameLength + 1] = {};
    const SwitchResult<void> answered =
        InOutcome(ControlIn(Handle, RequestGetSwitchName, 0, reply, SwitchNameLength));
    if (!answered)
        return answered.Error();
    const char* text = reinterpret_cast<const char*>(reply);
    return std::string(text, strnlen(text, SwitchNameLength));
}

SwitchResult<void> Switch::WriteName(const std::string& name) {
    if (!Handle)
        return SwitchError::Closed;
    uint8_t buffer[SwitchNameLength] = {};
    memcpy(buffer, name.data(), std::min(name.size(), SwitchNameLength));
    return OutOutcome(ControlOut(Handle, RequestSetSwitchName, buffer, SwitchNameLength),
                      SwitchNameLength);
}

SwitchResult<void> Switch::WriteSerialNumber(const std::string& serialNumber) {
    if (!Handle)
        return SwitchError::Closed;
    uint8_t buffer[SerialNumberLength];
    memset(buffer, ' ', SerialNumberLength);
    memcpy(buffer, serialNumber.data(), std::min(serialNumber.size(), SerialNumberLength));
    return OutOutcome(ControlOut(Handle, RequestSetSerialNumber, buffer, SerialNumberLength),
                      SerialNumberLength);
}

SwitchResult<std::string> Switch::ReadString(uint8_t index) {
    if (!Handle)
        return SwitchError::Closed;
    return ReadStringOf(Handle, index);
}

} // namespace pellora

// SPDX-License-Identifier: GPL-3.0-or-later
// One switch held over libusb 0.1: the only code that calls libusb.
//
// The library never prints, throws or shows anything; every call answers with its result
// (devlib/switch_error.h). Every call runs on the caller's thread and blocks while its USB
// transfers run: each control transfer waits at most PelloraRequestTimeoutMs (1000 ms) for a
// switch that does not answer, and a string descriptor read is two of them (the language
// list, then the string), so at most 2000 ms.
//
// A Switch always holds its device from Open until Close, destruction or a move; a Switch
// that holds none (closed or moved from) sends nothing and answers SwitchError::Closed.
#pragma once

#include "devlib/switch_error.h"
#include "devlib/switch_protocol.h"

#include <cstdint>
#include <string>

struct usb_dev_handle;
struct usb_device;

namespace pellora {

struct FirmwareVersion {
    uint8_t Major = 0;
    uint8_t Minor = 0;
    uint16_t Revision = 0;
};

// The state a switch is given when it is opened (start state) or closed (end state). The
// numbers are those the settings files store.
enum class PresetState : std::int8_t { Off = 0, On = 1, Unchanged = 2 };

// What request 5 tells. The one place that knows what each type of switch can do.
class SwitchType {
public:
    constexpr explicit SwitchType(uint8_t code = 0) : TypeCode(code) {}

    // The number the switch reports: 1 or 2 for a switch this library opens.
    constexpr uint8_t Code() const { return TypeCode; }
    // Types 1 and 2; Open rejects any other.
    constexpr bool IsSupported() const { return TypeCode == 1 || TypeCode == 2; }
    // Type 2 stores a name (requests 6 and 7) and reports a revision in its firmware version;
    // type 1 does neither.
    constexpr bool HasStoredName() const { return TypeCode == 2; }

private:
    uint8_t TypeCode;
};

class Switch {
public:
    // Opens the switch whose serial number (string descriptor 3) equals serialNumber byte
    // for byte. Rescans the busses and takes the first switch, in bus order, that opens and
    // matches; switches the system shows with another serial number are not opened at all.
    // It selects configuration 1, claims interface 0, then checks the firmware (request 4,
    // 1.x) and the type (request 5, 1 or 2). A switch that fails a check gets endState
    // (request 1, when Off or On) as closing it would, and is released. A switch that passes
    // gets startState (request 1, when Off or On; its answer does not decide the result).
    // Errors: NotFound (an empty serialNumber, for which nothing is sent; no such switch),
    // HeldElsewhere, Refused, Unsupported, or the error of a failed request 4 or 5.
    // Blocks for up to 2000 ms per serial number read (one for each switch tried), 5 s for
    // selecting the configuration (the kernel's own request) and 1000 ms for each of the
    // requests named.
    static SwitchResult<Switch> Open(const std::string& serialNumber,
                                     PresetState startState = PresetState::Unchanged,
                                     PresetState endState = PresetState::Unchanged);
    // Opens the first switch on the bus, whatever its serial number, which is not read: for a
    // tool that expects exactly one switch plugged in. Otherwise as Open; SerialNumber() is
    // then empty. Blocks as Open, without the serial number reads.
    static SwitchResult<Switch> OpenFirst(PresetState startState = PresetState::Unchanged,
                                          PresetState endState = PresetState::Unchanged);

    // Releases a held device without any request: only Close applies an end state.
    ~Switch();
    Switch(Switch&& other) noexcept;
    // Releases the device held here (without any request) and takes other's.
    Switch& operator=(Switch&& other) noexcept;
    Switch(const Switch&) = delete;
    Switch& operator=(const Switch&) = delete;

    // Sends request 1 with endState when it is Off or On, then releases the device, whatever
    // the request's outcome; the Switch then holds nothing. The result is the request's:
    // done when it was answered or none was due. Closed when nothing was held (nothing sent).
    // Blocks for up to 1000 ms.
    SwitchResult<void> Close(PresetState endState);

    // Whether a device is held: after a successful open, until Close or a move.
    bool IsOpen() const { return Handle != nullptr; }
    // The serial number Open was given; empty after OpenFirst. Kept after Close.
    const std::string& SerialNumber() const { return Serial; }
    // The type request 5 gave at open; no transfer.
    SwitchType Type() const { return OpenedType; }
    // Type().HasStoredName(); no transfer.
    bool HasStoredName() const { return OpenedType.HasStoredName(); }

    // Whether the held device is still on the bus: the busses are rescanned and the device
    // looked for at its bus position (bus and device number, which the kernel gives anew at
    // each plug-in). The only answer to "was it unplugged": a failed or empty read never is.
    // No transfer; does not wait on the device. False when nothing is held; a rescan that
    // fails shows nothing gone (true).
    bool IsOnBus();

    // Request 0: whether bit 0 of the reply is set. Blocks for up to 1000 ms.
    SwitchResult<bool> ReadState();
    // Request 1 with the new state in wValue (an IN transfer, as the switch expects). Blocks
    // for up to 1000 ms.
    SwitchResult<void> SetState(bool on);
    // Request 4. Blocks for up to 1000 ms.
    SwitchResult<FirmwareVersion> ReadFirmwareVersion();
    // Request 5, asked anew (Type() is the one read at open). Blocks for up to 1000 ms.
    SwitchResult<SwitchType> ReadType();
    // Request 5, then request 6 when that type stores a name: the name up to its first zero
    // byte, at most 32 bytes, as the switch keeps it (Windows-1252). Empty for a type that
    // stores none. Blocks for up to 2000 ms.
    SwitchResult<std::string> ReadName();
    // Request 7 with 32 bytes: the name cut to 32 bytes, zeros after it. Done only when the
    // switch took all 32 bytes (a type 1 switch stalls: InputOutput). Blocks for up to
    // 1000 ms.
    SwitchResult<void> WriteName(const std::string& name);
    // Request 8 with 8 bytes: the number cut to 8, blanks after it. The switch announces it at
    // its next plug-in; SerialNumber() stays. Done only when the switch took all 8 bytes.
    // Blocks for up to 1000 ms.
    SwitchResult<void> WriteSerialNumber(const std::string& serialNumber);

    // String descriptor index in the device's first language, as usb_get_string_simple reads
    // it: at most 255 bytes, up to the first zero byte. A failed read is an error, never an
    // empty text. Blocks for up to 2000 ms.
    SwitchResult<std::string> ReadString(uint8_t index);
    SwitchResult<std::string> ReadVendorString() { return ReadString(1); }
    SwitchResult<std::string> ReadProductString() { return ReadString(2); }
    SwitchResult<std::string> ReadSerialString() { return ReadString(3); }

private:
    Switch(usb_dev_handle* handle, std::string serialNumber);

    usb_dev_handle* Handle = nullptr;
    // libusb's record of the device, only compared: it may be freed once the device is gone.
    const struct usb_device* Device = nullptr;
    std::string Serial;
    int BusNumber = 0;
    int DeviceNumber = 0;
    SwitchType OpenedType;

    // Open, with the serial number checked when wanted is given.
    static SwitchResult<Switch> OpenMatching(const std::string* wanted, PresetState startState,
                                             PresetState endState);
    SwitchResult<void> Apply(PresetState state);
    void Release();
};

} // namespace pellora

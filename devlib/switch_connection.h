// SPDX-License-Identifier: GPL-3.0-or-later
// One switch connection over libusb 0.1.
// The library never prints, throws or shows anything; every operation reports through
// its return value.
//
// Every call runs on the caller's thread and blocks while its USB transfers run: each
// control transfer waits at most PelloraRequestTimeoutMs (1000 ms) for a switch that does
// not answer, and a string descriptor read is two of them (the language list, then the
// string).
//
// Every operation but Open and Close tests Handle: when no device is held it sends nothing
// and returns the value given as "not held". A request that fails leaves its cleared reply
// buffer as it was, so a query then returns that same value (a short reply: what arrived,
// zeros after it).
#pragma once

#include "devlib/switch.h"
#include "devlib/switch_protocol.h"

#include <cstdint>
#include <string>

struct usb_dev_handle;

namespace pellora {

// A switch connection. The owner calls Close before deleting it: destruction neither
// applies EndState nor releases the device.
class SwitchConnection {
public:
    usb_dev_handle* Handle = nullptr;
    bool IsOpen = false;
    bool CheckSerialNumber = false;
    PresetState StartState = PresetState::Unchanged;
    PresetState EndState = PresetState::Unchanged;
    std::string SerialNumber;
    // The last Open found the switch but another process had claimed it.
    bool HeldElsewhere = false;

    // Opens a switch: the wanted number is the argument, or SerialNumber when that is empty.
    // - Both empty: returns true at once, makes no USB call and leaves IsOpen as it was.
    // - Otherwise it closes first (Close's EndState request), stores the wanted number in
    //   SerialNumber, rescans the busses and claims configuration 1, interface 0 of the first
    //   switch, in bus order, that opens and, with CheckSerialNumber set, whose string
    //   descriptor 3 equals the wanted number byte for byte. With CheckSerialNumber false it
    //   takes the first switch whatever its serial number: the wanted number is only stored.
    // - Requests 4 and 5 then check firmware 1.x and type 1 or 2, and request 1 applies
    //   StartState when it is Off or On.
    // Returns true when every step passed. False, with the connection closed, when no switch
    // matches or opens, the claim fails, or a check fails (that switch gets EndState first).
    // Blocks for up to 1000 ms per transfer named (2000 ms per serial number read); selecting
    // the configuration is the kernel's request, which waits up to 5 s.
    bool Open(const std::string& serialNumber);
    // Sends request 1 when EndState is Off or On and a device is held, then releases the device.
    // Always leaves Handle null and IsOpen false; keeps SerialNumber for a later Open("").
    // Blocks for up to 1000 ms, for the EndState request.
    void Close();

    // Request 0; true when bit 0 of the reply is set. Not held: false.
    bool GetState();
    // Request 0, telling a failed request (or no device held) from "off": false then.
    bool QueryState(bool& on);
    // Request 1 with the new state in wValue. False when no device is held or the request
    // failed.
    bool SetState(bool on);
    // Request 4. Not held: 0.0.0.
    FirmwareVersion GetFirmwareVersion();
    // Request 5. Not held: 0.
    uint8_t GetSwitchType();
    // Request 5, then request 6 on a type 2 switch only; the name up to its first zero byte, at
    // most 32 bytes. Not held, or a switch of another type: empty.
    std::string GetSwitchName();
    // Request 7 with 32 bytes: the name cut to 32 bytes, zeros after it. Returns whether the
    // switch took all 32 bytes. Not held: false.
    bool SetSwitchName(const std::string& name);
    // Request 8 with 8 bytes: the number cut to 8, blanks after it. The switch announces it at
    // its next plug-in; this connection keeps its SerialNumber. Returns whether the switch took
    // all 8 bytes. Not held: false.
    bool SetSerialNumber(const std::string& serialNumber);

    // String descriptor index in the device's first language, as usb_get_string_simple reads
    // it: at most 255 bytes, up to the first zero byte. Not held, or the read fails: empty.
    std::string GetUsbString(uint8_t index);
    std::string GetVendorString() { return GetUsbString(1); }
    std::string GetProductString() { return GetUsbString(2); }
    std::string GetSerialString() { return GetUsbString(3); }

    // One vendor request to the held device (libusb needs a device: callers test Handle first).
    // Returns usb_control_msg's result: the bytes transferred, or a negative errno such as
    // -110 (timeout) or -19 (device gone). ControlIn is device-to-host (0xC0), ControlOut
    // host-to-device (0x40), both with the 1000 ms timeout.
    int ControlIn(uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer, int length);
    int ControlOut(uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer, int length);

private:
    void ApplyState(PresetState state);
};

} // namespace pellora

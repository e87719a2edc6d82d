// SPDX-License-Identifier: GPL-3.0-or-later
// The behaviour of one switch as the host sees it over USB: its string descriptors and its
// answers to the vendor requests. Shared by the simulated libusb and the USB gadget emulator,
// so both speak exactly the same device.
#pragma once

#include <cstdint>
#include <string>

namespace pellora {

namespace sim {

struct SwitchModel {
    std::string Serial = "KV000001"; // string descriptor 3, as announced at plug-in
    std::string StoredSerial;        // written by request 8; announced at the next plug-in
    std::string Vendor = "Pellora";
    std::string Product = "Pellora Switch";
    uint8_t Type = 2;
    uint8_t FirmwareMajor = 1;
    uint8_t FirmwareMinor = 2;
    uint16_t FirmwareRevision = 3;
    std::string Name; // at most 32 bytes, stored by type 2 only
    bool On = false;

    // Answers one control request on endpoint 0. An IN request fills up to length bytes of
    // data and returns how many; an OUT request consumes length bytes of data and returns
    // length. Returns -1 where the device stalls: an unknown request, the wrong direction,
    // a short OUT payload, or a name request to a type that stores no name.
    int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                uint16_t length);

    // String descriptor 1 (vendor), 2 (product) or 3 (serial number); null for others.
    const std::string* String(uint8_t index) const;

    // The device is enumerated again: a serial number written since is announced now.
    void PlugIn();
};

} // namespace sim

} // namespace pellora

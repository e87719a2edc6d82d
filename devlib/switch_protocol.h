// SPDX-License-Identifier: GPL-3.0-or-later
// The switch's USB identity and vendor requests: spoken by the host library and answered by
// the simulated and emulated switches, so both sides share these numbers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellora {

constexpr uint16_t PelloraVendorId = 0x16C0;
constexpr uint16_t PelloraProductId = 0x2823;
constexpr int PelloraRequestTimeoutMs = 1000;

// Vendor requests of the switch.
enum PelloraRequest : uint8_t {
    RequestGetState = 0,
    RequestSetState = 1,
    RequestGetFirmwareVersion = 4,
    RequestGetSwitchType = 5,
    RequestGetSwitchName = 6,
    RequestSetSwitchName = 7,
    RequestSetSerialNumber = 8,
};

constexpr uint8_t RequestTypeIn = 0xC0;  // vendor, device, device-to-host
constexpr uint8_t RequestTypeOut = 0x40; // vendor, device, host-to-device
constexpr size_t SwitchNameLength = 32;
constexpr size_t SerialNumberLength = 8;

} // namespace pellora

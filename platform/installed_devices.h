// SPDX-License-Identifier: GPL-3.0-or-later
// What each platform provides to the installed-switch list: the switches the system has
// recorded as installed, and the USB devices of one vendor and product id attached now, both
// read without a single transfer. The Linux one is linux/installed_devices.cpp. Which of them
// are listed, and in which order, the device library decides.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pellora {

struct AttachedDevice {
    std::string Port;         // the system's name of the port, such as 1-4
    int Bus = 0;              // bus number, as libusb numbers the bus
    int Device = 0;           // device number on that bus, as libusb gives it
    std::string SerialNumber; // the system's text of it; empty when the system shows none
};

// The names of the records, each the serial number of a switch installed once, as the system
// keeps them: not checked, and at most a bounded number of them.
std::vector<std::string> RecordedSwitches();

// Empty when the system shows no device.
std::vector<AttachedDevice> AttachedDevices(uint16_t vendorId, uint16_t productId);

} // namespace pellora
